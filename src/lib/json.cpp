#include "lib/json.h"

namespace ornave {

bool nesting_within(std::string_view text, std::size_t max_depth) {
  return shape_within(text, max_depth, static_cast<std::size_t>(-1));
}

bool shape_within(std::string_view text, std::size_t max_depth, std::size_t max_values) {
  std::size_t depth = 0;
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth || ++values > max_values) return false;
    } else if (c == ',') {
      if (++values > max_values) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<JsonTextFlaw> json_text_flaw(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return JsonTextFlaw{JsonTextFlaw::ByteOrderMark, 0};
  // Inside a string a raw NUL is a control character, which JSON never
  // holds unescaped; outside one it is no white space: nowhere is it JSON.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return JsonTextFlaw{JsonTextFlaw::NulByte, nul};
  }
  return std::nullopt;
}

std::optional<Json> parse_exactly_one(std::string_view text) {
  if (json_text_flaw(text)) return std::nullopt;
  if (!shape_within(text, kMaxJsonDepth, kMaxJsonValues)) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

JsonRefusal refusal_of(std::string_view text) {
  // The acceptor builds no value and keeps one bit per level, so it walks a
  // text past either bound in little memory.
  if (json_text_flaw(text) || !Json::accept(text.begin(), text.end())) return JsonRefusal::NotJson;
  if (!nesting_within(text, kMaxJsonDepth)) return JsonRefusal::TooDeep;
  if (!shape_within(text, static_cast<std::size_t>(-1), kMaxJsonValues)) return JsonRefusal::TooManyValues;
  return JsonRefusal::NotJson;
}

std::optional<std::string> string_member(const Json& obj, std::string_view key) {
  const std::string* s = string_ref(obj, key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

const std::string* string_ref(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const Json* array_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return (it != obj.end() && it->is_array()) ? &*it : nullptr;
}

const Json* object_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return (it != obj.end() && it->is_object()) ? &*it : nullptr;
}

}  // namespace ornave
