// The memory verdicts of the answer tests rest on the peak: a block that
// lives far shorter than any sampling period still counts whole.
#include "net/peak_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ornave::testing {
namespace {

TEST(PeakHeap, ABlockFreedAtOnceStillMakesThePeak) {
  constexpr std::size_t kBlock = std::size_t{96} << 10;
  PeakHeap peak;
  void* volatile block = std::malloc(kBlock);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, 1);
  std::free(block);
  EXPECT_GE(peak.growth(), kBlock);
  EXPECT_LT(peak.growth(), 2 * kBlock);
}

}  // namespace
}  // namespace ornave::testing
