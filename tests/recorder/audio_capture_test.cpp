// The PulseAudio capture against a real server of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/audio_capture.h"
#include "recorder/private_pulse.h"
#include "support/eventually.h"

namespace ornave::audio {
namespace {

using namespace std::chrono_literals;
using testing::PrivatePulse;

// The stream's callbacks write here while the test thread reads: `m` guards `samples`, and the two
// counters are atomic so that a test can poll them without the lock.
struct Captured {
  std::mutex m;
  std::vector<float> samples;
  std::atomic<int> blocks{0};
  std::atomic<int> errors{0};

  // The lambdas keep a pointer to this object, so it has to outlive the stream; the tests declare
  // it before the stream for that reason.
  InputCallbacks callbacks() {
    InputCallbacks cb;
    cb.on_f32 = [this](std::span<const float> b) {
      std::lock_guard lock(m);
      samples.insert(samples.end(), b.begin(), b.end());
      ++blocks;
    };
    cb.on_error = [this](std::string_view) { ++errors; };
    return cb;
  }
  // No samples also give 0, so a zero result proves silence only together with a check that blocks
  // arrived.
  double rms() {
    std::lock_guard lock(m);
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / samples.size());
  }
};

TEST(PulseCapture, NoServerOrOnlyAMonitorIsNoInputDevice) {
  {
    PrivatePulse pa(PrivatePulse::Source::MonitorOnly);
    ASSERT_TRUE(pa.up());
    EXPECT_EQ(default_input_device(), nullptr);
  }
  // Set only after the block above has closed, because the PrivatePulse destructor unsets
  // PULSE_SERVER.
  setenv("PULSE_SERVER", "unix:/nonexistent/ornave-test/native", 1);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(default_input_device(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  unsetenv("PULSE_SERVER");
}

TEST(PulseCapture, CapturesTheDefaultSourceAsFloatAtItsOwnRateAndStopsOnRelease) {
  PrivatePulse pa(PrivatePulse::Source::Microphone);
  ASSERT_TRUE(pa.up());
  const std::string speech = testing::make_speech_wav(pa.dir(), "Good morning everyone, this is the design meeting.");
  ASSERT_FALSE(speech.empty());

  auto device = default_input_device();
  ASSERT_NE(device, nullptr);
  auto config = device->default_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->rate, 48000u);
  EXPECT_EQ(config->channels, 2u);
  EXPECT_EQ(config->format, SampleFormat::F32);

  // Silence first: the microphone hears exact zeros while nothing plays.
  {
    Captured quiet;
    auto stream = device->build_stream(*config, quiet.callbacks());
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE((*stream)->start().ok());
    ASSERT_TRUE(testing::eventually([&] { return quiet.blocks.load() > 5; }, 5s));
    stream->reset();
    EXPECT_GT(quiet.blocks.load(), 5);
    EXPECT_EQ(quiet.rms(), 0.0);
  }

  Captured got;
  auto stream = device->build_stream(*config, got.callbacks());
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE((*stream)->start().ok());
  const auto t0 = std::chrono::steady_clock::now();
  // Blocks until the player exits, so `played` spans the whole playback, the player's own start
  // included.
  EXPECT_EQ(testing::wait_process(pa.play(speech)), 0);
  const auto played = std::chrono::steady_clock::now() - t0;

  const auto r0 = std::chrono::steady_clock::now();
  stream->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - r0, 500ms);  // release is prompt
  // Counted after the release; the sleep gives a late callback time to show up as a difference.
  const int blocks = got.blocks.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(got.blocks.load(), blocks);  // and no callback runs after it

  std::size_t n = 0;
  {
    std::lock_guard lock(got.m);
    n = got.samples.size();
  }
  // Samples of the two channels are interleaved, so an odd count would mean a frame was split.
  EXPECT_EQ(n % 2, 0u);
  // Real time: about as many frames as the playing took (the start latency aside).
  const double secs = static_cast<double>(n) / 2 / 48000;
  // For example, 480000 samples are 240000 frames, which is 5 seconds at 48 kHz; a capture at
  // another rate or channel count would miss this window.
  EXPECT_GT(secs, std::chrono::duration<double>(played).count() - 1.0);
  EXPECT_LT(secs, std::chrono::duration<double>(played).count() + 1.0);
  EXPECT_GT(got.rms(), 0.01);
  EXPECT_EQ(got.errors.load(), 0);
}

}  // namespace
}  // namespace ornave::audio
