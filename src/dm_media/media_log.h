// The media subsystem's diagnostic lines: written straight to standard error,
// one line each, and only while ORNAVE_MEDIA_LOG is set to something other
// than "0". The switch is read again for every line, so it can be flipped in a
// running process (and in tests).
//
//   if (media_log_enabled()) media_log_line("[dmmedia] " + id + " no-session → 401");
//
// Callers never pass a token or a workspace id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ornave {

// True when ORNAVE_MEDIA_LOG is set, is valid UTF-8 and is not exactly "0".
bool media_log_enabled();

// Writes `line` and a line break to standard error in one write, when
// media_log_enabled() says so at this moment.
void media_log_line(std::string_view line);

// The forwarded range as the network-error line shows it: None, or
// Some("value") with '"' and '\' escaped and TAB written as \t.
std::string range_for_log(const std::optional<std::string>& range);

}  // namespace ornave
