#include "lib/runtime.h"

#include <algorithm>

namespace ornave {

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      blocking_(std::max(1u, blocking_threads)) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

TaskRuntime::~TaskRuntime() { shutdown(); }

void TaskRuntime::shutdown() {
  if (guard_) {
    guard_.reset();
    io_.stop();
  }
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace ornave
