#include "updater/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ornave::updater {
namespace {

TEST(VersionParts, ReadsNumbersAndCountsAnythingElseAsZero) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> parts;
  };
  const Case cases[] = {
      {"0.1.73", {0, 1, 73}},
      {"  v1.2.3\n", {1, 2, 3}},
      {"vvv1.2", {1, 2}},
      {"V2.0", {0, 0}},  // only lowercase v is dropped
      {"1.2.3-beta", {1, 2, 3, 0}},
      {"1.2.3+7", {1, 2, 3, 7}},
      {"1..2", {1, 0, 2}},
      {"", {0}},
      {"v", {0}},
      {"1.v2", {1, 0}},  // an inner v is not a digit
      {"1. 2", {1, 0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},
      {"\u00a01.2\u3000", {1, 2}},  // Unicode white space is trimmed too
      {"1.2.", {1, 2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_parts(c.text), c.parts) << '"' << c.text << '"';
}

TEST(IsNewerVersion, ComparesPartsNumericallyWithMissingPositionsAsZero) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},          {"1.9", "1.10", false},
      {"1.2", "1.2.0", false},        {"1.2.0", "1.2", false},
      {"v1.2.3", "1.2.3", false},     {" 1.2.3 ", "1.2.3", false},
      {"1.2.3", "1.2.3-beta", false}, {"1.2.3-beta", "1.2.3", false},
      {"1.2.3-1", "1.2.3", true},     {"1.2.3+7", "1.2.3", true},
      {"0.1.74", "0.1.73", true},     {"0.1.73", "0.1.73", false},
      {"0.1.80", "9999", false},      {"V2.0", "0.0.1", false},
      {"0.1.73", "letters", true},  // a floor without numbers reads as 0
      {"2", "1.99.99", true},         {"18446744073709551616", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace ornave::updater
