// Log lines of the recorder, target "app_lib::recorder". No sink is installed
// in the product, so the lines go nowhere unless a sink is set (tests do).
//
//   rec_log(LogLevel::Warn, "[rec] 조각 전송 실패: 401 Unauthorized");
//   set_rec_log_sink([](LogLevel l, std::string_view target, std::string_view line) { ... });
//
// A line never carries the bearer token. The sink is kept for the life of
// the process (never destroyed), so a recorder thread still running while the
// process exits can log safely.
#pragma once

#include <functional>
#include <string_view>

namespace ornave::recorder {

enum class LogLevel { Error, Warn, Info };

inline constexpr std::string_view kLogTarget = "app_lib::recorder";

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view line)>;

void rec_log(LogLevel level, std::string_view line);
// Replaces the sink; an empty function removes it.
void set_rec_log_sink(LogSink sink);

}  // namespace ornave::recorder
