#include "connectors/utf8_lossy.h"

#include <gtest/gtest.h>

namespace ornave::connectors {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = R;
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xEC\x98\x81\xF0\x9F\x98\x80", "\xC3\xA9\xEC\x98\x81\xF0\x9F\x98\x80"},  // é, 영, an emoji
      {"a\xFFz", "a" + r + "z"},
      {"\x80\x80", r + r},                     // lone continuation bytes, one each
      {"\xE2\x82" "A", r + "A"},               // truncated three-byte sequence: one, then A again
      {"\xF0\x9F\x98", r},                     // truncated at the end
      {"\xC0\xAF", r + r},                     // overlong lead: never valid
      {"\xE0\x80\x80", r + r + r},             // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},             // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xF0\x9F" "\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

}  // namespace
}  // namespace ornave::connectors
