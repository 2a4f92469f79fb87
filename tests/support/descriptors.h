// How many descriptors this process has open (the listing's own included):
// a test compares it with a count taken the same way before.
#pragma once

#include <cstddef>
#include <filesystem>

namespace ornave::testing {

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace ornave::testing
