#include "recorder/chunk_encoding.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>

#include "lib/json.h"

namespace ornave::recorder {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Float to an unsigned count the way the encoder defines it: truncation,
// negative, NaN and infinite values give 0.
std::size_t to_count(float v) {
  if (!(v >= 0.0f) || !std::isfinite(v)) return 0;
  return static_cast<std::size_t>(v);
}

std::int16_t to_pcm16(float y) {
  if (y > 1.0f) y = 1.0f;
  if (y < -1.0f) y = -1.0f;
  const float scaled = y * 32767.0f;
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(scaled);  // truncation toward zero, within -32767..32767
}

std::string json_string(std::string_view s) { return to_compact(Json(std::string(s))); }

}  // namespace

float chunk_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

bool passes_loudness_gate(std::span<const float> samples) { return !(chunk_rms(samples) < kSilenceRms); }

std::vector<std::int16_t> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  const float ratio = static_cast<float>(rate) / static_cast<float>(kWavRate);
  const std::size_t out_len = to_count(std::floor(static_cast<float>(n) / ratio));
  std::vector<std::int16_t> out;
  out.reserve(out_len);
  for (std::size_t j = 0; j < out_len; ++j) {
    const float p = static_cast<float>(j) * ratio;
    std::size_t i = to_count(std::floor(p));
    float f = p - static_cast<float>(i);
    if (i > n - 1) {
      // Single-precision positions of very long chunks can land past the
      // end; they read the last sample.
      i = n - 1;
      f = 0.0f;
    }
    const std::size_t i1 = std::min(i + 1, n - 1);
    const float a = (1.0f - f) * samples[i];
    const float b = f * samples[i1];
    out.push_back(to_pcm16(a + b));
  }
  return out;
}

std::string wav_file(std::span<const std::int16_t> samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_bytes);
  out += "RIFF";
  put_u32(out, 36 + data_bytes);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kWavRate);
  put_u32(out, kWavRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_bytes);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::string base64(std::string_view bytes) {
  const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::string transcript_chunk_body(std::string_view wav, std::string_view participant_id, std::string_view speaker) {
  // Written by hand around the one large member so the base64 text is not
  // copied again through a JSON tree; the result equals to_compact() of
  // {audio, participantId, speaker}.
  const std::string_view head = "{\"audio\":\"";
  const std::size_t len = sodium_base64_ENCODED_LEN(wav.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string body;
  body.reserve(head.size() + len + participant_id.size() + speaker.size() + 64);
  body += head;
  body.resize(head.size() + len);
  sodium_bin2base64(body.data() + head.size(), len, reinterpret_cast<const unsigned char*>(wav.data()), wav.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  body.resize(head.size() + len - 1);  // the terminating NUL
  body += "\",\"participantId\":";
  body += json_string(participant_id);
  body += ",\"speaker\":";
  body += json_string(speaker);
  body += '}';
  return body;
}

}  // namespace ornave::recorder
