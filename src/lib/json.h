// The JSON model of the native side.
//
// nlohmann::json keeps object members in a std::map, so dump() writes them in
// ascending byte order of their keys, compactly: exactly the form every body
// we send must have, whatever order the members were built or received in.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ornave {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects we read from outside (service
// answers, page messages). Writing and copying a value recurse once per level,
// so this bound is what keeps every later walk of a read value off the end of
// a thread's stack; no real answer or message comes near it.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The most values (arrays, objects, members, scalars) we parse from one text
// read from outside. A parsed value costs tens of bytes per element where its
// text costs two or three (`[{},{},…]`), so bytes alone do not bound what a
// parse takes: half a million values cost at most some tens of megabytes,
// and no real answer or message has a tenth of them.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 19;

// Compact UTF-8, keys in byte order. Invalid UTF-8 in strings is replaced
// rather than thrown on, so writing never fails. Values read from outside are
// at most kMaxJsonDepth deep, which this recursion handles on any thread.
inline std::string to_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Bytes that nlohmann's reader takes although they make a text no JSON: a
// leading UTF-8 byte-order mark, which it skips, and a NUL byte anywhere,
// at which it stops as at the text's end, whatever follows. Every reader of
// JSON from outside refuses these first, whatever it builds from the text.
struct JsonTextFlaw {
  enum Kind { ByteOrderMark, NulByte } kind;
  std::size_t at;  // the byte offset of the flaw
};
std::optional<JsonTextFlaw> json_text_flaw(std::string_view text);

// The one reading of JSON text that hands its events to `sax` (nlohmann's
// SAX interface): exactly one value with nothing but white space around it.
// False when the text has a flaw (told through `flaw`) or is no JSON.
template <class Sax>
bool read_json_events(std::string_view text, Sax& sax, std::optional<JsonTextFlaw>* flaw = nullptr) {
  if (std::optional<JsonTextFlaw> found = json_text_flaw(text)) {
    if (flaw != nullptr) *flaw = found;
    return false;
  }
  return Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, /*strict=*/true);
}

// Exactly one JSON value with nothing but white space around it. An empty
// body, a byte-order mark, a NUL byte, trailing bytes, nesting deeper than
// kMaxJsonDepth or more than kMaxJsonValues values are not JSON.
std::optional<Json> parse_exactly_one(std::string_view text);

// A service's answer: exactly one JSON value, as parse_exactly_one reads it,
// save that an escape of half a surrogate pair ("\ud800", "a\udc00b"),
// which stands for no character, reads as U+FFFD, as bytes that are not
// UTF-8 do where an answer is read lossily. (A page's message gets no such
// leave: the page script never sends one.) The escapes are rewritten in
// `text` as "\ufffd", which is as long, so the reading takes no copy.
std::optional<Json> parse_answer(std::string& text);

// Why parse_exactly_one refused `text`: JSON past one of its bounds (the
// depth before the values), or no JSON at all, which covers every other
// refusal. Only for refused texts: it reads the text once more.
enum class JsonRefusal { NotJson, TooDeep, TooManyValues };
JsonRefusal refusal_of(std::string_view text);

// True when the arrays and objects of `text` nest at most `max_depth` deep
// (strings are skipped; only valid JSON is counted exactly). Iterative.
bool nesting_within(std::string_view text, std::size_t max_depth);

// The same walk, also true only when `text` holds at most `max_values`
// values (counted from above: one, and one more for each comma and each
// array or object outside strings).
bool shape_within(std::string_view text, std::size_t max_depth, std::size_t max_values);

// Member readers that honour the rule "a member counts only when its value has
// the expected type"; anything else reads as absent.
std::optional<std::string> string_member(const Json& obj, std::string_view key);
// The same rule without a copy: the string inside `obj`, or nullptr.
const std::string* string_ref(const Json& obj, std::string_view key);
const Json* array_member(const Json& obj, std::string_view key);
const Json* object_member(const Json& obj, std::string_view key);

}  // namespace ornave
