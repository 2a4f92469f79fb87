// The one UTF-8 rule: each maximal ill-formed subpart is one bad character.
#include "lib/utf8.h"

#include <gtest/gtest.h>

namespace ornave::utf8 {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";

TEST(Utf8, EachMaximalIllFormedSubpartIsOneBadCharacter) {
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
      {"\x80\x80", r + r},  // lone continuation bytes, one each
      {"\xE2\x82"
       "A",
       r + "A"},                            // truncated three-byte sequence: one, then A again
      {"\xF0\x9F\x98", r},                  // truncated at the end
      {"\xC0\xAF", r + r},                  // overlong lead: never valid
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xF0\x9F"
       "\xF0\x9F\x98\x80",
       r + "\xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    // Valid exactly when nothing was replaced (the input has no U+FFFD of its
    // own but for the last row), and the first error is where lossy's first
    // replacement begins.
    EXPECT_EQ(is_valid(c.in), lossy(c.in) == c.in) << c.in;
    const std::optional<std::size_t> err = first_error(c.in);
    if (err) {
      EXPECT_EQ(lossy(c.in.substr(0, *err)), c.out.substr(0, *err)) << c.in;
    }
  }
}

TEST(Utf8, StepsGiveCodePointsAndAppendWritesThemBack) {
  const std::string s = "a\xC3\xA9\xEC\x98\x81\xF0\x9F\x98\x80";
  std::u32string cps;
  std::string again;
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    ASSERT_TRUE(st.valid);
    cps.push_back(st.code_point);
    append(again, st.code_point);
    i += st.length;
  }
  EXPECT_EQ(cps, (std::u32string{U'a', 0xE9, 0xC601, 0x1F600}));
  EXPECT_EQ(again, s);
  EXPECT_EQ(first_error("ab\xFF"), 2u);
  EXPECT_EQ(first_error("ab"), std::nullopt);
}

// The lossy copy of a large answer body is made at its final size: an
// answer with a bad byte here and there is not copied a second time as its
// copy outgrows the body's size, nor held in twice the room it needs.
TEST(Utf8, TheLossyCopyOfALargeTextTakesTheRoomItNeedsAndNoMore) {
  std::string text(std::size_t{4} << 20, 'n');
  std::size_t bad = 0;
  for (std::size_t at = 1000; at < text.size(); at += 4000, ++bad) text[at] = '\xE8';
  const std::string copy = lossy(text);
  EXPECT_EQ(copy.size(), text.size() + 2 * bad);
  EXPECT_EQ(copy.capacity(), copy.size());
}

}  // namespace
}  // namespace ornave::utf8
