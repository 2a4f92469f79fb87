// Letter case of protocol words (header names, schemes, host names, codes):
// only A-Z fold, whatever the process's locale says of other bytes.
//
//   ascii::iequals("Content-Length", "content-length")  -> true
//   ascii::lowered("Owner")                             -> "owner"
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ornave::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace ornave::ascii
