// The most heap a stretch of a test used beyond what was in use when it
// began, sampled every millisecond by a thread of its own: the memory verdict
// of tests that feed the client long or endless answers. A body held whole
// or a parsed value lives far longer than a sample's gap.
//
//   PeakHeap peak;
//   ... run the call ...
//   EXPECT_LT(peak.growth(), 64u << 20);
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of live allocations (its header is not
// installed everywhere; the runtime always has the function).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ornave::testing {

inline std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class PeakHeap {
 public:
  PeakHeap() : base_(heap_in_use()), peak_(base_) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~PeakHeap() { stop(); }
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  // Stops sampling; the most in use beyond the start.
  std::size_t growth() {
    stop();
    return peak_.load() - base_;
  }

 private:
  void sample() {
    const std::size_t now = heap_in_use();
    std::size_t seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
  }
  void stop() {
    if (sampler_.joinable()) {
      stop_ = true;
      sampler_.join();
      sample();
    }
  }

  const std::size_t base_;
  std::atomic<std::size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace ornave::testing
