// Test helper: reads back what the recorder uploaded (base64 WAV in the JSON
// body) so tests can check sizes and the samples themselves.
#pragma once

#include <sodium.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ornave::testing {

inline std::optional<std::string> decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The samples of a 16-bit mono WAV file as written by the recorder.
inline std::vector<std::int16_t> wav_samples(const std::string& wav) {
  std::vector<std::int16_t> out;
  if (wav.size() < 44) return out;
  out.resize((wav.size() - 44) / 2);
  std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
  return out;
}

inline double pcm_rms(const std::vector<std::int16_t>& pcm) {
  if (pcm.empty()) return 0;
  double sum = 0;
  for (auto s : pcm) sum += (s / 32767.0) * (s / 32767.0);
  return std::sqrt(sum / static_cast<double>(pcm.size()));
}

}  // namespace ornave::testing
