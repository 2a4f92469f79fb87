// What becomes of one chunk of recorded audio before it is sent: the
// loudness gate, the linear resampler to 16 kHz, the 16-bit mono WAV file and
// the JSON body of the transcription request.
//
//   if (!passes_loudness_gate(chunk)) return;              // nearly silent
//   auto pcm = resample_to_16k(chunk, rate);               // 16 kHz, -32767..32767
//   std::string body = transcript_chunk_body(wav_file(pcm), participant_id, speaker);
//
// All arithmetic is single precision in a fixed order; chunk_encoding.cpp is
// built without floating-point contraction so results are the same bytes on
// every compiler and machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ornave::recorder {

inline constexpr std::uint32_t kWavRate = 16000;
inline constexpr float kSilenceRms = 0.004f;

// Root mean square of the samples (squares summed in order); 0 for none.
float chunk_rms(std::span<const float> samples);
// False for a nearly silent chunk (rms below 0.004). NaN passes.
bool passes_loudness_gate(std::span<const float> samples);

// Linear interpolation from `rate` Hz to 16 kHz, clamped to -1..1 and scaled
// to 16 bits by truncation (NaN becomes 0). Positions past the last sample
// (possible only for chunks beyond 2^24 samples) read the last sample.
std::vector<std::int16_t> resample_to_16k(std::span<const float> samples, std::uint32_t rate);

// A 44-byte RIFF/WAVE header (PCM, mono, 16 kHz, 16-bit) followed by the samples.
std::string wav_file(std::span<const std::int16_t> samples);

// Standard base64 with padding, no line breaks.
std::string base64(std::string_view bytes);

// {"audio":<base64 of wav>,"participantId":…,"speaker":…}, compact, keys in
// that (sorted) order, strings with standard JSON escaping.
std::string transcript_chunk_body(std::string_view wav, std::string_view participant_id, std::string_view speaker);

}  // namespace ornave::recorder
