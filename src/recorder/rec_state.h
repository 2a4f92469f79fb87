// RecState: the recorder's managed state, shared by the recorder commands and
// the recorder thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ornave {

struct RecState {
  // True while a recording is meant to run; set by rec_start, cleared by rec_stop.
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  // Recorded seconds of the current recording.
  struct Seconds {
    std::mutex mutex;
    std::uint64_t value = 0;
  };
  std::shared_ptr<Seconds> secs = std::make_shared<Seconds>();
};

inline std::unique_ptr<RecState> new_rec_state() { return std::make_unique<RecState>(); }

}  // namespace ornave
