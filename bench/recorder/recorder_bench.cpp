/*
 * Times the steps that turn 30 s of captured stereo into the body of a transcript request,
 * separately and as one run. A synthetic tone, built once and shared, is mixed to mono, checked by
 * the loudness gate, resampled to 16 kHz, wrapped as a WAV file and encoded into the body. A plain
 * copy of the same samples gives a baseline for the mixdown, and a silent chunk shows what the
 * gate costs by itself.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "recorder/audio_buffer.h"
#include "recorder/chunk_encoding.h"

namespace {

using namespace ornave::recorder;

constexpr std::uint32_t kRate = 48000;
// 48000 x 30 = 1,440,000 frames, hence 2,880,000 floats in the stereo chunk.
constexpr std::size_t kFrames = static_cast<std::size_t>(kRate) * 30;

// 30 s of interleaved stereo that passes the gate (a quiet voice-like tone).
const std::vector<float>& stereo_chunk() {
  static const std::vector<float> samples = [] {
    std::vector<float> s(kFrames * 2);
    for (std::size_t f = 0; f < kFrames; ++f) {
      // 0.037 radians a frame at 48 kHz is a tone of about 283 Hz.
      const float v = 0.1f * std::sin(static_cast<float>(f) * 0.037f);
      s[2 * f] = v;
      s[2 * f + 1] = 0.5f * v;
    }
    return s;
  }();
  return samples;
}

std::vector<float> mono_chunk() {
  std::vector<float> mono;
  mono.reserve(kFrames);
  mix_to_mono(mono, 2, stereo_chunk());
  return mono;
}

void BM_Memcpy(benchmark::State& state) {
  const auto& in = stereo_chunk();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size() * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied memory as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
}

void BM_Mixdown(benchmark::State& state) {
  const auto& in = stereo_chunk();
  std::vector<float> out;
  out.reserve(kFrames);
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so the timed loop does not pay for allocating the
    // buffer again.
    out.clear();
    // In blocks of 20 ms, as the capture thread delivers them.
    for (std::size_t at = 0; at < in.size(); at += 1920) {
      mix_to_mono(out, 2, std::span<const float>(in).subspan(at, std::min<std::size_t>(1920, in.size() - at)));
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// The mono input is mixed before the loop, so the mixdown is not in this time. The gate's verdict
// is only kept from being optimised away; encoding runs whatever it says.
void BM_GateResampleEncode(benchmark::State& state) {
  const auto mono = mono_chunk();
  for (auto _ : state) {
    bool pass = passes_loudness_gate(mono);
    benchmark::DoNotOptimize(pass);
    std::string body = transcript_chunk_body(wav_file(resample_to_16k(mono, kRate)), "participant-1", "김민수");
    benchmark::DoNotOptimize(body.data());
  }
}

void BM_WholeChunk(benchmark::State& state) {
  const auto& in = stereo_chunk();
  std::vector<float> mono;
  mono.reserve(kFrames);
  for (auto _ : state) {
    mono.clear();
    // 1920 floats are 960 stereo frames, or 20 ms at 48 kHz, which makes 1500 blocks a chunk; the
    // min would shorten a last partial block.
    for (std::size_t at = 0; at < in.size(); at += 1920) {
      mix_to_mono(mono, 2, std::span<const float>(in).subspan(at, std::min<std::size_t>(1920, in.size() - at)));
    }
    // A chunk that the gate rejects would not stand for the full path, so the benchmark is
    // reported as an error.
    if (!passes_loudness_gate(mono)) state.SkipWithError("gate");
    std::string body = transcript_chunk_body(wav_file(resample_to_16k(mono, kRate)), "participant-1", "김민수");
    benchmark::DoNotOptimize(body.data());
  }
}

void BM_GateOnlySilent(benchmark::State& state) {
  const std::vector<float> silent(kFrames, 0.0f);
  for (auto _ : state) {
    bool pass = passes_loudness_gate(silent);
    benchmark::DoNotOptimize(pass);
  }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mixdown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateResampleEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeChunk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GateOnlySilent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
