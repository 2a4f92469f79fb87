/*
 * Converts integer samples to floats from -1 to just under 1, and keeps a mutex-guarded queue of
 * mono samples. push mixes blocks down onto the back, while take_front and take_all remove from
 * the front. When the reader falls behind, push discards the oldest whole chunks and counts them
 * until take_dropped reads and resets the count.
 */
#include "recorder/audio_buffer.h"

#include <algorithm>
#include <utility>

namespace ornave::recorder {

float sample_from_i16(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }

// The unsigned midpoint is silence: 0 gives -1.0, 32768 gives 0.0 and 65535 just under 1.0.
float sample_from_u16(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

std::vector<float> samples_from_i16(std::span<const std::int16_t> block) {
  std::vector<float> out(block.size());
  for (std::size_t k = 0; k < block.size(); ++k) out[k] = sample_from_i16(block[k]);
  return out;
}

std::vector<float> samples_from_u16(std::span<const std::uint16_t> block) {
  std::vector<float> out(block.size());
  for (std::size_t k = 0; k < block.size(); ++k) out[k] = sample_from_u16(block[k]);
  return out;
}

void mix_to_mono(std::vector<float>& out, std::uint16_t channels, std::span<const float> block) {
  if (channels <= 1) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  const float divisor = static_cast<float>(channels);
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t end = std::min(block.size(), start + channels);
    float sum = 0.0f;
    for (std::size_t k = start; k < end; ++k) sum += block[k];
    out.push_back(sum / divisor);
  }
}

void AudioBuffer::push(std::uint16_t channels, std::span<const float> block) {
  std::lock_guard lock(mutex_);
  mix_to_mono(samples_, channels, block);
  const std::size_t bound = kMaxWaitingChunks * chunk_len_;
  if (chunk_len_ == 0 || samples_.size() <= bound) return;
  // Rounded up to whole chunks, so the queue ends at or under the bound and later chunks keep
  // their boundaries. With chunk_len_ 100 and a bound of 1000, 1050 samples give (50 + 99) / 100 =
  // 1 chunk, leaving 950.
  const std::size_t chunks = (samples_.size() - bound + chunk_len_ - 1) / chunk_len_;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(chunks * chunk_len_));
  dropped_ += chunks;
}

std::size_t AudioBuffer::take_dropped() {
  std::lock_guard lock(mutex_);
  return std::exchange(dropped_, 0);
}

std::optional<std::vector<float>> AudioBuffer::take_front(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (samples_.size() < count) return std::nullopt;
  std::vector<float> chunk(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
  return chunk;
}

std::vector<float> AudioBuffer::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<float> all;
  all.swap(samples_);
  return all;
}

}  // namespace ornave::recorder
