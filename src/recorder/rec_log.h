// Log lines of the recorder: the native log facade with the target
// "app_lib::recorder".
//
//   rec_log(LogLevel::Warn, "[rec] 조각 전송 실패: 401 Unauthorized");
//
// A line never carries the bearer token.
#pragma once

#include <string_view>

#include "lib/log.h"

namespace ornave::recorder {

inline constexpr std::string_view kLogTarget = "app_lib::recorder";

inline void rec_log(LogLevel level, std::string_view line) { log_line(level, kLogTarget, line); }

}  // namespace ornave::recorder
