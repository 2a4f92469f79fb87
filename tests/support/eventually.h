// Waiting on a condition instead of a fixed time: polls `pred` every `step`
// until it holds or `limit` has passed, and reports the last answer.
//
//   ASSERT_TRUE(testing::eventually([&] { return uploads().size() == 1; }, 45s));
//
// A test that must show that something does NOT happen still waits a fixed
// time; everything else waits on what it expects.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ornave::testing {

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(60),
                       std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

}  // namespace ornave::testing
