// UTF-8 in one place: validation, decoding step by step, and the lossy
// conversion that every module uses for bytes from outside. One rule for
// ill-formed input, the WHATWG decoder's (Unicode's "maximal subpart"): an
// ill-formed sequence is cut where it stops being a possible prefix of a
// well-formed one, and each such piece counts as one bad character.
//
//   utf8::is_valid("한국어")                  -> true
//   utf8::first_error("ab\xFF")              -> 2
//   utf8::lossy("a\xE2\x82" "b")             -> "a\uFFFDb"  (one replacement for the cut sequence)
//   for (std::size_t i = 0; i < s.size();) { utf8::Step st = utf8::step(s, i); ...; i += st.length; }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ornave::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The character that starts at byte `at` (at < s.size()): a well-formed
// sequence with its code point, or an ill-formed piece (its maximal subpart,
// at least one byte) with `valid` false and the replacement character.
struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Step step(std::string_view s, std::size_t at);

bool is_valid(std::string_view s);
// Offset of the first byte that does not start a well-formed sequence.
std::optional<std::size_t> first_error(std::string_view s);
// Well-formed sequences unchanged; each ill-formed piece becomes U+FFFD.
std::string lossy(std::string_view s);
// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

}  // namespace ornave::utf8
