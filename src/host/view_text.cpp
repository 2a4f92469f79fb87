/*
 * Repairs invalid UTF-8 first, then replaces NULs, copying only when either is found.
 */
#include "host/view_text.h"

#include <string_view>

#include "lib/utf8.h"

namespace ornave::host {

std::string view_text(std::string text) {
  if (utf8::is_valid(text) && text.find('\0') == std::string::npos) return text;
  std::string out = utf8::lossy(text);
  constexpr std::string_view kReplacement = "\uFFFD";
  // U+FFFD takes three bytes, so "a\0b" grows from 3 to 5 and the search resumes at b.
  for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at + kReplacement.size())) {
    out.replace(at, 1, kReplacement);
  }
  return out;
}

std::string view_text(const char* text) { return view_text(std::string(text ? text : "")); }

}  // namespace ornave::host
