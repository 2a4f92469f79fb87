// The native side's log facade: every line has a level and its module as
// target. No sink is installed in the program, so lines go nowhere; tests
// install one to see them.
//
//   log_line(LogLevel::Warn, "updater", "version floor unreadable: …");
//   set_log_sink([](LogLevel l, std::string_view target, std::string_view line) { … });
//
// Lines never carry a token, a password, a secret or a workspace id: the
// callers leave them out. The sink slot lives as long as the process (it is
// never destroyed), so a detached thread may still log while the process ends.
#pragma once

#include <functional>
#include <string_view>

namespace ornave {

enum class LogLevel { Error, Warn, Info };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view line)>;

void log_line(LogLevel level, std::string_view target, std::string_view line);
// Replaces the sink; an empty function removes it.
void set_log_sink(LogSink sink);

}  // namespace ornave
