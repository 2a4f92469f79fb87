// RecState: the recorder's managed state, shared by the recorder commands and
// the recorder thread of the current recording.
//
//   auto state = new_rec_state();          // recording false, secs 0
//   state->recording->store(false);        // rec_stop: ask the current recorder to finish
//   auto [running, secs] = recording_status(*state);
//
// Each recording owns its own stop token and its own seconds counter:
// rec_start puts fresh handles into the state and hands the same handles to
// the new recorder thread. A thread that was stopped keeps only its own
// (cleared) token, so a start that follows a stop before that thread has
// noticed can never revive it, and it never counts into the new recording.
//
// The two handles themselves are replaced and read only on the UI thread (the
// recorder commands run there); the recorder threads hold copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ornave {

struct RecState {
  // Recorded seconds of one recording.
  struct Seconds {
    std::mutex mutex;
    std::uint64_t value = 0;
  };

  // True while the current recording is meant to run; set by rec_start,
  // cleared by rec_stop, and by the recorder thread when capture cannot start.
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  // The current (or last) recording's count; keeps its value after the stop.
  std::shared_ptr<Seconds> secs = std::make_shared<Seconds>();
};

inline std::unique_ptr<RecState> new_rec_state() { return std::make_unique<RecState>(); }

}  // namespace ornave
