// The self-update's log lines: the native log facade with "updater" as target.
#pragma once

#include <string_view>

#include "lib/log.h"

namespace ornave::updater {

inline constexpr std::string_view kLogTarget = "updater";

inline void log_line(LogLevel level, std::string_view text) { ornave::log_line(level, kLogTarget, text); }

}  // namespace ornave::updater
