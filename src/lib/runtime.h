// The task runtime: one asio io_context run by worker threads for
// asynchronous commands and media answers, and a separate blocking pool for
// work that has to block a thread (the save dialog, file writes, package
// checks). Nothing that waits for a person (a sign-in in the browser) may sit
// on the pool: eight such waits would hold every thread for minutes.
//
// Network waits never hold a worker: transfers are driven by the io_context.
//
// Threads start on first use, not at construction: the first use of the
// context starts one worker, and another starts (up to the limit, one per
// processor by default) whenever the workers fall behind, that is when a
// probe posted to the context has waited unrun for a couple of milliseconds.
// A watcher thread of its own posts the probes and adds the workers, so a
// worker that never comes back (a task blocked in a system call) is replaced
// without waiting for anyone's next call: it probes when new work arrives,
// and now and then while tasks are alive, whose answers may be queued behind
// the held worker. Held workers still count against the limit, so blocking
// work belongs on the blocking pool all the same. Most calls finish in
// microseconds or wait on the network, so an idle or lightly used client
// keeps one worker, and a burst of answers is not spread over threads that
// each have to be woken. The blocking pool is made on its first use. Started
// threads stay until shutdown().
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

  // The context, with at least one worker running it. Any thread.
  asio::io_context& io();
  // The blocking pool, made with all its threads on first use.
  asio::thread_pool& blocking();

  // Starts `task` on the workers. Tasks handed over while the workers have
  // not yet taken the previous ones join them, so a burst of calls wakes a
  // worker once, not once per call. Any thread.
  void spawn(asio::awaitable<void> task);

  unsigned worker_count() const { return started_.load(std::memory_order_acquire); }
  unsigned worker_limit() const { return limit_; }
  bool blocking_started() const { return blocking_ptr_.load(std::memory_order_acquire) != nullptr; }

  // Stops the threads and joins them; nothing starts afterwards. Called by
  // the destructor too.
  void shutdown();

 private:
  void keep_up();
  void grow_to(unsigned n);
  void start_handed_over();
  void watch();

  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  const unsigned limit_;
  const unsigned blocking_threads_;
  std::atomic<unsigned> started_{0};
  std::atomic<bool> arrived_{false};  // work came in since the watcher last probed
  std::atomic<unsigned> live_{0};     // spawned tasks that have not ended
  std::atomic<std::uint64_t> probes_run_{0};
  std::atomic<asio::thread_pool*> blocking_ptr_{nullptr};
  std::mutex watch_m_;  // guards the two below; the watcher sleeps on watch_cv_
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  unsigned workers_up_ = 0;  // workers that have begun running the context
  std::mutex intake_m_;
  std::vector<asio::awaitable<void>> intake_;  // handed over, not yet spawned
  bool intake_armed_ = false;                  // a worker has been asked to take them
  std::mutex m_;                               // guards the members below
  bool stopped_ = false;
  std::vector<std::thread> workers_;
  std::thread watcher_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace ornave
