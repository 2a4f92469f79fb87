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

}  // namespace
}  // namespace ornave::url
