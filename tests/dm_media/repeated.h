// `n` copies of a text, for file names of a given length in bytes or
// characters: repeated("\xEA\xB0\x80", 85) is 85 Hangul syllables, 255 bytes.
#pragma once

#include <string>
#include <string_view>

namespace ornave::testing {

inline std::string repeated(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace ornave::testing
