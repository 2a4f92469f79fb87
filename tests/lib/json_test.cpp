#include "lib/json.h"

#include <gtest/gtest.h>

namespace ornave {
namespace {

using namespace std::string_literals;

TEST(ParseExactlyOne, AcceptsOneValueWithWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {" [1,2] \n", true},
      {"\"s\"", true},
      {"null", true},
      {"", false},
      {"  ", false},
      {"{} {}", false},
      {"{}x", false},
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not white space
      {"<html></html>", false},
      // A NUL byte is no end of the text: what follows it counts, and the
      // byte itself is neither white space nor part of any value.
      {"{\"a\":1}\0{\"a\":2}"s, false},
      {"{\"a\":1}\0"s, false},
      {"\0{}"s, false},
      {"[1,\0 2]"s, false},
      {"\"a\0b\""s, false},
      {"\"a\\u0000b\""s, true},  // the escaped form is a character of the string
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_exactly_one(c.text).has_value(), c.ok) << c.text;
  }
}

std::string nested(std::size_t depth, std::string_view inner = "") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += i % 2 ? "{\"k\":" : "[";
  s += inner.empty() ? "1" : std::string(inner);
  for (std::size_t i = depth; i-- > 0;) s += i % 2 ? "}" : "]";
  return s;
}

// Deeper answers would be written and copied recursively later and run off
// the stack; they read as bodies that are not JSON, and the bound itself is
// still JSON, however its brackets hide inside strings.
TEST(ParseExactlyOne, RefusesNestingDeeperThanTheBound) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(100000), false},
      {nested(kMaxJsonDepth, "\"[[[[{{{{\\\"]]]\""), true},
      {"[\"" + std::string(100000, '[') + "\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_exactly_one(c.text).has_value(), c.ok) << c.text.substr(0, 80);
  }
  // What was read at the bound is written back unchanged.
  EXPECT_EQ(to_compact(*parse_exactly_one(nested(kMaxJsonDepth))), nested(kMaxJsonDepth));
}

// `n` values in one array: the array itself and n - 1 elements of `unit`.
std::string values(std::size_t n, std::string_view unit) {
  std::string s = "[";
  for (std::size_t i = 1; i < n; ++i) s += (i > 1 ? "," : "") + std::string(unit);
  return s + "]";
}

// What a parse may cost is bounded by the values it makes, not the bytes it
// reads: the budget itself is JSON, one value more is not, and commas or
// brackets inside strings are no values.
TEST(ParseExactlyOne, RefusesMoreValuesThanTheBudget) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"numbers at the budget", values(kMaxJsonValues, "0"), true},
      {"one more", values(kMaxJsonValues + 1, "0"), false},
      {"empty objects, one more", values(kMaxJsonValues + 1, "{}"), false},
      {"members count too", values(kMaxJsonValues / 2, "{\"k\":1,\"j\":2}"), false},
      {"punctuation inside a string", "[\"" + std::string(kMaxJsonValues * 2, ',') + "\"]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_exactly_one(c.text).has_value(), c.ok) << c.name;
  }
}

// A refused text is told apart by the bound it passes; text that is no JSON
// stays that, however deep or long it is.
TEST(RefusalOf, NamesTheBoundARefusedTextPasses) {
  struct Case {
    const char* name;
    std::string text;
    JsonRefusal want;
  };
  const Case cases[] = {
      {"too deep", nested(kMaxJsonDepth + 1), JsonRefusal::TooDeep},
      {"too deep and too many values",
       "[" + nested(kMaxJsonDepth + 1) + "," + values(kMaxJsonValues + 1, "0").substr(1), JsonRefusal::TooDeep},
      {"one value over the budget", values(kMaxJsonValues + 1, "0"), JsonRefusal::TooManyValues},
      {"members over the budget", values(kMaxJsonValues / 2, "{\"k\":1,\"j\":2}"), JsonRefusal::TooManyValues},
      {"too deep, unclosed", std::string(kMaxJsonDepth + 1, '['), JsonRefusal::NotJson},
      {"over the budget, unclosed", values(kMaxJsonValues + 1, "0").substr(1), JsonRefusal::NotJson},
      {"empty", "", JsonRefusal::NotJson},
      {"trailing bytes", "{} {}", JsonRefusal::NotJson},
      {"a byte-order mark", "\xEF\xBB\xBF{}", JsonRefusal::NotJson},
      {"a lone surrogate", R"(["\ud800"])", JsonRefusal::NotJson},
      {"a NUL byte after the value", "{}\0{}"s, JsonRefusal::NotJson},
      {"too deep before a NUL byte", nested(kMaxJsonDepth + 1) + "\0"s, JsonRefusal::NotJson},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_exactly_one(c.text), std::nullopt) << c.name;
    EXPECT_EQ(refusal_of(c.text), c.want) << c.name;
  }
}

// The edges of an answer's escapes (whole answers through the client are in
// the command suites): what is rewritten is only ever a whole escape of half
// a pair, and a text that is no JSON stays none.
TEST(ParseAnswer, HalfASurrogatePairReadsAsReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::optional<Json> want;
  };
  const Case cases[] = {
      {"upper-case digits", R"(["\uD800\uDBFF"])", Json::array({r + r})},
      {"a high half before another escape", R"(["\ud800\u0041"])", Json::array({r + "A"})},
      {"a high half before a low one's text", R"(["\ud800\\udc00"])", Json::array({r + "\\udc00"})},
      {"a high half at the string's end", R"({"a":"\udbff"})", Json::object({{"a", r}})},
      {"no escape at all", R"({"a":"b"})", Json::object({{"a", "b"}})},
      {"a high half at the text's end", R"(["\ud800)", std::nullopt},
      {"three digits", R"(["\ud80"])", std::nullopt},
      {"a backslash at the text's end", "[\"\\", std::nullopt},
      {"outside a string", R"([\ud800])", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(parse_answer(text), c.want) << c.name;
    EXPECT_EQ(text.size(), c.text.size()) << c.name;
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
  // The in-place reader follows the same rule and points into the object.
  ASSERT_NE(string_ref(j, "s"), nullptr);
  EXPECT_EQ(string_ref(j, "s"), &j["s"].get_ref<const std::string&>());
  EXPECT_EQ(string_ref(j, "n"), nullptr);
  EXPECT_EQ(string_ref(j, "missing"), nullptr);
  EXPECT_EQ(string_ref(Json::array(), "s"), nullptr);
}

}  // namespace
}  // namespace ornave
