// The JSON model of the native side.
//
// nlohmann::json keeps object members in a std::map, so dump() writes them in
// ascending byte order of their keys, compactly: exactly the form every body
// we send must have, whatever order the members were built or received in.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ornave {

using Json = nlohmann::json;

// Compact UTF-8, keys in byte order. Invalid UTF-8 in strings is replaced
// rather than thrown on, so writing never fails.
inline std::string to_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Exactly one JSON value with nothing but white space around it. An empty
// body, a byte-order mark or trailing bytes are not JSON.
std::optional<Json> parse_exactly_one(std::string_view text);

// Member readers that honour the rule "a member counts only when its value has
// the expected type"; anything else reads as absent.
std::optional<std::string> string_member(const Json& obj, std::string_view key);
const Json* array_member(const Json& obj, std::string_view key);
const Json* object_member(const Json& obj, std::string_view key);

}  // namespace ornave
