#include "lib/json.h"

#include <algorithm>
#include <charconv>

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

namespace {

// The code unit of the four hex digits at `at`, if there are four.
std::optional<unsigned> hex_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned unit = 0;
  const char* digits = text.data() + at;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

bool is_high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Rewrites each escape of a lone surrogate as "\ufffd". In JSON a backslash
// is found only inside a string, where it starts an escape, so stepping from
// one escape to the next backslash after it finds every escape; in a text
// that is no JSON, what is rewritten does not make it JSON.
void mend_lone_surrogates(std::string& text) {
  std::string_view t(text);
  for (std::size_t at = t.find('\\'); at != std::string_view::npos; at = t.find('\\', at)) {
    if (at + 1 >= t.size() || t[at + 1] != 'u') {
      at += 2;
      continue;
    }
    const std::optional<unsigned> unit = hex_unit(t, at + 2);
    if (!unit) {
      at += 2;
      continue;
    }
    if (is_high_surrogate(*unit) && at + 7 < t.size() && t[at + 6] == '\\' && t[at + 7] == 'u') {
      if (const std::optional<unsigned> next = hex_unit(t, at + 8); next && is_low_surrogate(*next)) {
        at += 12;  // a whole pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) std::copy_n("fffd", 4, text.begin() + at + 2);
    at += 6;
  }
}

}  // namespace

std::optional<Json> parse_answer(std::string& text) {
  mend_lone_surrogates(text);
  return parse_exactly_one(text);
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
