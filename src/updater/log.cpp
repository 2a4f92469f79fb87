/*
 * Hands log lines to one process-wide sink under the mutex that also guards replacing it; while no
 * sink is set, lines are dropped.
 */
#include "updater/log.h"

#include <mutex>

namespace ornave::updater {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void log_line(LogLevel level, std::string_view text) {
  std::lock_guard lock(sink_mutex());
  if (sink()) sink()(level, "updater", text);
}

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace ornave::updater
