// The self-update's log lines go through this facade with the module as
// target. No sink is installed in the program, so they go nowhere; tests may
// install one to see them.
#pragma once

#include <functional>
#include <string_view>

namespace ornave::updater {

enum class LogLevel { Warn, Info };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view text)>;

void log_line(LogLevel level, std::string_view text);
// Replaces the sink; an empty function removes it.
void set_log_sink(LogSink sink);

}  // namespace ornave::updater
