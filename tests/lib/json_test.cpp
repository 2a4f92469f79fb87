#include "lib/json.h"

#include <gtest/gtest.h>

namespace ornave {
namespace {

TEST(ParseExactlyOne, AcceptsOneValueWithWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},         {" [1,2] \n", true},  {"\"s\"", true},  {"null", true},
      {"", false},          {"  ", false},        {"{} {}", false}, {"{}x", false},
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not white space
      {"<html></html>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_exactly_one(c.text).has_value(), c.ok) << c.text;
  }
}

TEST(ToCompact, WritesKeysInByteOrderWithoutSpaces) {
  Json j = Json::parse(R"({"b":1,"a":{"z":[1,2],"Y":null},"_":"é"})");
  EXPECT_EQ(to_compact(j), R"({"_":"é","a":{"Y":null,"z":[1,2]},"b":1})");
}

TEST(Members, CountOnlyWithTheExpectedType) {
  Json j = Json::parse(R"({"s":"x","n":1,"a":[],"o":{}})");
  EXPECT_EQ(string_member(j, "s"), "x");
  EXPECT_EQ(string_member(j, "n"), std::nullopt);
  EXPECT_NE(array_member(j, "a"), nullptr);
  EXPECT_EQ(array_member(j, "o"), nullptr);
  EXPECT_NE(object_member(j, "o"), nullptr);
  EXPECT_EQ(string_member(Json::array(), "s"), std::nullopt);
}

}  // namespace
}  // namespace ornave
