#include "lib/runtime.h"

#include <algorithm>

namespace ornave {

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      limit_(workers ? workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_threads_(std::max(1u, blocking_threads)) {
  workers_.reserve(limit_);
}

TaskRuntime::~TaskRuntime() { shutdown(); }

asio::io_context& TaskRuntime::io() {
  if (started_.load(std::memory_order_acquire) == 0) grow_to(1);
  return io_;
}

asio::thread_pool& TaskRuntime::blocking() {
  if (asio::thread_pool* p = blocking_ptr_.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(m_);
  if (!blocking_) {
    blocking_ = std::make_unique<asio::thread_pool>(blocking_threads_);
    // After shutdown the pool is made already stopped: work posted to it is
    // dropped, as it would be on a pool that was stopped.
    if (stopped_) blocking_->stop();
    blocking_ptr_.store(blocking_.get(), std::memory_order_release);
  }
  return *blocking_;
}

TaskRuntime::TaskMark TaskRuntime::task_started() {
  const unsigned under_way = tasks_.fetch_add(1, std::memory_order_relaxed) + 1;
  const unsigned running = started_.load(std::memory_order_acquire);
  if (under_way > running && running < limit_) grow_to(std::min(under_way, limit_));
  return TaskMark(this);
}

void TaskRuntime::grow_to(unsigned n) {
  std::lock_guard lock(m_);
  if (stopped_) return;
  while (workers_.size() < n) workers_.emplace_back([this] { io_.run(); });
  started_.store(static_cast<unsigned>(workers_.size()), std::memory_order_release);
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> workers;
  asio::thread_pool* blocking = nullptr;
  {
    std::lock_guard lock(m_);
    if (!stopped_) {
      stopped_ = true;
      guard_.reset();
      io_.stop();
    }
    workers.swap(workers_);
    blocking = blocking_.get();
  }
  for (auto& t : workers) {
    if (t.joinable()) t.join();
  }
  if (blocking) {
    blocking->stop();
    blocking->join();
  }
}

}  // namespace ornave
