// The task runtime: one asio io_context run by one worker thread per processor
// for asynchronous commands and media answers, and a separate blocking pool for
// work that has to block a thread (the save dialog, file writes, package
// checks). Nothing that waits for a person (a sign-in in the browser) may sit
// on the pool: eight such waits would hold every thread for minutes.
//
// Network waits never hold a worker: transfers are driven by the io_context.
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace ornave {

class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Stops the workers and joins them. Called by the destructor too.
  void shutdown();

 private:
  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace ornave
