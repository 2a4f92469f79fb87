/*
 * Each line is assembled in memory and flushed at once, and the environment switch is checked only
 * on writing, so range_for_log formats even while logging is off.
 */
#include "dm_media/media_log.h"

#include <cstdio>
#include <cstdlib>

#include "lib/utf8.h"

namespace ornave {

bool media_log_enabled() {
  const char* v = std::getenv("ORNAVE_MEDIA_LOG");
  if (v == nullptr) return false;
  std::string_view value(v);
  // Only the exact text "0" switches logging off; "00" or "false" leaves it on.
  return utf8::is_valid(value) && value != "0";
}

void media_log_line(std::string_view line) {
  if (!media_log_enabled()) return;
  std::string out(line);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

std::string range_for_log(const std::optional<std::string>& range) {
  if (!range) return "None";
  std::string out = "Some(\"";
  for (char c : *range) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out.push_back(c);
    }
  }
  out += "\")";
  return out;
}

}  // namespace ornave
