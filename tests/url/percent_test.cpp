#include "lib/url/percent.h"

#include <gtest/gtest.h>

namespace ornave::url {
namespace {

TEST(PercentEncoding, UnreservedSetAndFormEncodingDifferInThreeCharacters) {
  const std::string value = " &/\xC3\xA9~*";
  EXPECT_EQ(percent_encode(value), "%20%26%2F%C3%A9~%2A");
  EXPECT_EQ(form_encode(value), "+%26%2F%C3%A9%7E*");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._"), "AZaz09-._");
  EXPECT_EQ(form_encode("AZaz09-._"), "AZaz09-._");
  EXPECT_EQ(percent_encode(std::string("\0\x7F", 2)), "%00%7F");
}

// The one decoder every module uses (redirect queries, media ids, saved
// paths, hosts): "%XX" of either case is that byte, nothing else changes.
TEST(PercentDecoding, OnlyPercentAndTwoHexDigitsAreDecoded) {
  struct Case {
    const char* in;
    std::string out;
  };
  for (const Case& c : {Case{"", ""}, Case{"%41%62", "Ab"}, Case{"%e2%82%AC", "\xE2\x82\xAC"}, Case{"a+b", "a+b"},
                        Case{"%zz%4", "%zz%4"}, Case{"%", "%"}, Case{"100%", "100%"}, Case{"%%41", "%A"},
                        Case{"%00x", std::string("\0x", 2)}, Case{"%2F..%2f", "/../"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('G'), -1);
  EXPECT_EQ(hex_digit_value('/'), -1);
}

}  // namespace
}  // namespace ornave::url
