#include "recorder/rec_log.h"

#include <mutex>

namespace ornave::recorder {
namespace {

struct SinkSlot {
  std::mutex mutex;
  LogSink sink;
};

// Deliberately never destroyed: detached recorder threads may log during exit.
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot;
  return *s;
}

}  // namespace

void rec_log(LogLevel level, std::string_view line) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.sink) s.sink(level, kLogTarget, line);
}

void set_rec_log_sink(LogSink sink) {
  SinkSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace ornave::recorder
