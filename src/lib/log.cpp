#include "lib/log.h"

#include <mutex>
#include <utility>

namespace ornave {
namespace {

struct SinkSlot {
  std::mutex mutex;
  LogSink sink;
};

// Deliberately never destroyed: detached threads may log during exit.
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot;
  return *s;
}

}  // namespace

void log_line(LogLevel level, std::string_view target, std::string_view line) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.sink) s.sink(level, target, line);
}

void set_log_sink(LogSink sink) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace ornave
