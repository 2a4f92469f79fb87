// The body length an answer's head announces, read one way by every reader
// that sizes or refuses a body by it.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "lib/net/http.h"

namespace ornave::net {

// What a length that cannot be read counts as: past every bound, so that
// such an answer is refused as one announced too long, never taken as one
// that announced nothing.
inline constexpr std::size_t kUnreadableLength = std::numeric_limits<std::size_t>::max();

// The decimal value of a Content-Length, leading zeros and surrounding
// blanks ignored; kUnreadableLength for anything else (no digits, another
// character, a value past std::size_t).
inline std::size_t read_content_length(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return kUnreadableLength;
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  std::size_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kUnreadableLength;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (n > (kMax - digit) / 10) return kUnreadableLength;
    n = n * 10 + digit;
  }
  return n;
}

// The answer's announced length: none when it has no Content-Length.
inline std::optional<std::size_t> content_length(const Response& head) {
  const std::optional<std::string> value = head.header("content-length");
  if (!value) return std::nullopt;
  return read_content_length(*value);
}

}  // namespace ornave::net
