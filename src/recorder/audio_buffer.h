// The recording's audio buffer: mono float samples at the device's own rate,
// oldest first, filled by the capture callbacks and cut by the recorder
// thread. Also the per-format sample conversions and the mixdown to mono.
//
//   auto buf = std::make_shared<AudioBuffer>(rate * 30);
//   push_mono_samples(*buf, channels, block);               // capture thread
//   auto chunk = buf->take_front(rate * 30);                // recorder thread
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace ornave::recorder {

// Device sample to float: signed 16-bit x / 32768, unsigned 16-bit
// (x - 32768) / 32768 with the subtraction in float.
float sample_from_i16(std::int16_t x);
float sample_from_u16(std::uint16_t x);
std::vector<float> samples_from_i16(std::span<const std::int16_t> block);
std::vector<float> samples_from_u16(std::span<const std::uint16_t> block);

// Appends the mean of each frame of `channels` interleaved samples (summed in
// order in single precision). A short last frame is summed the same way and
// still divided by the full channel count. One channel is appended unchanged.
void mix_to_mono(std::vector<float>& out, std::uint16_t channels, std::span<const float> block);

// The most chunks of audio the buffer holds while uploads fall behind (two
// minutes of it). Past that the oldest whole chunk is dropped, as a failed
// upload loses its chunk, so the buffer stays cut where the recorder cuts.
inline constexpr std::size_t kMaxWaitingChunks = 4;

class AudioBuffer {
 public:
  // `chunk_len`: the samples of one chunk, as the recorder thread cuts them.
  explicit AudioBuffer(std::size_t chunk_len) : chunk_len_(chunk_len) {}

  // Appends the block, then drops the oldest chunks while more than
  // kMaxWaitingChunks are held.
  void push(std::uint16_t channels, std::span<const float> block);
  // The first `count` samples, removed from the buffer, once it holds at
  // least that many; nullopt otherwise (nothing changes).
  std::optional<std::vector<float>> take_front(std::size_t count);
  // Everything held; the buffer is left empty.
  std::vector<float> take_all();
  // The chunks dropped since the last call. The capture thread that drops
  // them does no I/O; the recorder thread logs them.
  std::size_t take_dropped();

 private:
  const std::size_t chunk_len_;
  std::mutex mutex_;
  std::vector<float> samples_;
  std::size_t dropped_ = 0;
};

inline void push_mono_samples(AudioBuffer& buffer, std::uint16_t channels, std::span<const float> block) {
  buffer.push(channels, block);
}

}  // namespace ornave::recorder
