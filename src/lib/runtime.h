// The task runtime: one asio io_context run by worker threads for
// asynchronous commands and media answers, and a separate blocking pool for
// work that has to block a thread (the save dialog, file writes, package
// checks). Nothing that waits for a person (a sign-in in the browser) may sit
// on the pool: eight such waits would hold every thread for minutes.
//
// Network waits never hold a worker: transfers are driven by the io_context.
//
// Threads start on first use, not at construction: the first io() starts one
// worker, and each task the dispatcher starts may add one more while tasks
// under way outnumber the workers, up to the limit (one per processor by
// default). An idle client therefore keeps one worker and no blocking thread.
// Workers are never stopped before shutdown().
#pragma once

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ornave {

class TaskRuntime {
 public:
  // `workers` and `blocking_threads`: the most threads of each kind; 0
  // workers means one per processor.
  explicit TaskRuntime(unsigned workers = 0, unsigned blocking_threads = 8);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The context, with at least one worker running it.
  asio::io_context& io();
  // The blocking pool, made with all its threads on first use.
  asio::thread_pool& blocking();

  // One task under way, counted while it lives (move it into the task).
  class TaskMark {
   public:
    explicit TaskMark(TaskRuntime* rt) : rt_(rt) {}
    TaskMark(TaskMark&& o) noexcept : rt_(std::exchange(o.rt_, nullptr)) {}
    TaskMark& operator=(TaskMark&&) = delete;
    ~TaskMark() {
      if (rt_) rt_->tasks_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    TaskRuntime* rt_;
  };
  // Counts a new task and starts another worker when tasks under way now
  // outnumber the workers (below the limit). Any thread.
  TaskMark task_started();

  unsigned worker_count() const { return started_.load(std::memory_order_acquire); }
  unsigned worker_limit() const { return limit_; }
  bool blocking_started() const { return blocking_ptr_.load(std::memory_order_acquire) != nullptr; }

  // Stops the threads and joins them; nothing starts afterwards. Called by
  // the destructor too.
  void shutdown();

 private:
  void grow_to(unsigned n);

  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  const unsigned limit_;
  const unsigned blocking_threads_;
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> tasks_{0};
  std::atomic<asio::thread_pool*> blocking_ptr_{nullptr};
  std::mutex m_;  // guards the members below
  bool stopped_ = false;
  std::vector<std::thread> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace ornave
