// The most heap a stretch of a test used beyond what was in use when it
// began: the memory verdict of tests that feed the client long or endless
// answers, or many at once.
//
//   PeakHeap peak;
//   ... run the call ...
//   EXPECT_LT(peak.growth(), 64u << 20);
//
// In the sanitizer builds the tests run in, every allocation and every free
// goes through the sanitizer's malloc and free hooks, which keep the bytes in
// use and their high-water mark: the peak is exact, however short-lived the
// block that made it. Without a sanitizer glibc offers no such hook, and the
// peak is sampled every millisecond (a lower bound). One PeakHeap at a time.
#pragma once

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORNAVE_PEAK_HEAP_HOOKED 1
// The sanitizer runtime's interface (its headers are not installed
// everywhere; the runtime always has the functions).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
std::size_t __sanitizer_get_current_allocated_bytes();
}
#endif

namespace ornave::testing {

#if defined(ORNAVE_PEAK_HEAP_HOOKED)
namespace peak_heap_detail {

// Signed: blocks made before the hooks were installed are freed through
// them too. Only differences are ever read.
inline std::atomic<std::int64_t> live{0};
inline std::atomic<std::int64_t> high{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                           static_cast<std::int64_t>(size);
  std::int64_t seen = high.load(std::memory_order_relaxed);
  while (now > seen && !high.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

// Called before the block is released, while its size can still be read.
inline void on_free(const volatile void* p) {
  if (p == nullptr) return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

inline void install() {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
    return true;
  }();
  (void)installed;
}

}  // namespace peak_heap_detail
#endif

// The bytes the program holds in live allocations now.
inline std::size_t heap_in_use() {
#if defined(ORNAVE_PEAK_HEAP_HOOKED)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

class PeakHeap {
 public:
#if defined(ORNAVE_PEAK_HEAP_HOOKED)
  PeakHeap() {
    peak_heap_detail::install();
    base_ = peak_heap_detail::live.load();
    peak_heap_detail::high.store(base_);
  }
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  // The most in use beyond the start, so far.
  std::size_t growth() const {
    const std::int64_t over = peak_heap_detail::high.load() - base_;
    return over > 0 ? static_cast<std::size_t>(over) : 0;
  }
  // In use now beyond the start (negative: less than at the start).
  std::int64_t change() const { return peak_heap_detail::live.load() - base_; }

 private:
  std::int64_t base_ = 0;
#else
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
  std::int64_t change() const { return static_cast<std::int64_t>(heap_in_use()) - static_cast<std::int64_t>(base_); }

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
#endif
};

}  // namespace ornave::testing
