// Percent-encode sets of the URL parser and the helpers that apply them.
// Internal to lib/url: the parser works on UTF-8 bytes, and every byte of a
// non-ASCII code point is at least 0x80, so testing byte by byte gives the same
// result as testing code points.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/url/percent.h"
#include "lib/utf8.h"

namespace ornave::url::detail {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

constexpr bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(EncodeSet::Query, c) || c == '\'';
    case EncodeSet::Path:
      return in_set(EncodeSet::Query, c) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(EncodeSet::Path, c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// in_set for every set and byte, so the parser's inner loops test a byte
// with one load instead of a switch.
inline constexpr std::array<std::array<bool, 256>, 6> kEncodes = [] {
  std::array<std::array<bool, 256>, 6> table{};
  for (unsigned set = 0; set < table.size(); ++set) {
    for (unsigned c = 0; c < 256; ++c)
      table[set][c] = in_set(static_cast<EncodeSet>(set), static_cast<unsigned char>(c));
  }
  return table;
}();

constexpr bool encodes(EncodeSet set, unsigned char c) { return kEncodes[static_cast<unsigned>(set)][c]; }

inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (encodes(set, c)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Runs of bytes that stay as they are are appended whole.
inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  const auto& encoded = kEncodes[static_cast<unsigned>(set)];
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (!encoded[c]) continue;
    out.append(bytes.data() + run, i - run);
    append_encoded(out, c, set);
    run = i + 1;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

constexpr bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
// A conversion to a string of Unicode scalar values: each ill-formed UTF-8
// piece becomes U+FFFD (the one UTF-8 rule).
inline std::string to_scalar_values(std::string_view in) { return utf8::lossy(in); }

}  // namespace ornave::url::detail
