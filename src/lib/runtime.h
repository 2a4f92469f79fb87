// The task runtime: one asio io_context run by worker threads for
// asynchronous commands and media answers, and a separate blocking pool for
// work that has to block a thread (the save dialog, file writes, package
// checks). Nothing that waits for a person (a sign-in in the browser) may sit
// on the pool: eight such waits would hold every thread for minutes.
//
// Network waits never hold a worker: transfers are driven by the io_context.
//
// Threads start on first use, not at construction: the first use of the context
// starts one worker, and the others (up to the limit, by default one per
// processor, at least two and at most six) start together once the workers
// fall behind, that is when work queued a couple of milliseconds ago has still
// not begun. Every step of a spawned task (its start, and each resumption: an
// answer from the network, a dialog or a listener) goes through the runtime's
// own executor, which counts what is queued and what begins; so a watcher
// thread of its own sees work that waits, and adds a worker without waiting for
// anyone's next call, also when a worker never comes back (a task blocked in a
// system call). Once the queue has stayed empty for a few looks in a row it
// sleeps until work is queued again: a task that waits for the network or for a
// person (a sign-in in the browser waits for minutes) queues nothing while it
// waits, so the watcher sleeps through it and wakes no worker. Held workers
// still count against the limit, so blocking work belongs on the blocking pool
// all the same. Workers above one end after an idle period, except the last one
// free (with the others held, it is the one that still runs the network and the
// timers). A thread that cannot be created is logged and the runtime goes on
// with the workers it has. The blocking pool is made on its first use.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ornave {

// The most workers a runtime has by default, for `processors` processors
// (0: not known): one each, at least two, at most six. The HTTP client makes
// as many transfer drivers, so that a burst's handshakes run on every worker.
unsigned worker_limit_for(unsigned processors);
// worker_limit_for() the processors this process may run on.
unsigned default_worker_limit();

struct RuntimeTuning {
  // How long a worker above the first waits for work before it ends.
  std::chrono::milliseconds idle_period{5000};
  // Makes the threads; tests replace it to make a creation fail (it then
  // throws std::system_error, as std::thread does).
  std::function<std::thread(std::function<void()>)> start_thread;
};

class TaskRuntime {
 public:
  // `workers` and `blocking_threads`: the most threads of each kind; 0
  // workers means default_worker_limit().
  explicit TaskRuntime(unsigned workers = 0, unsigned blocking_threads = 8, RuntimeTuning tuning = {});
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The executor of spawned tasks: the context's, with every handler counted
  // from the moment it is queued until it begins.
  class Executor {
   public:
    explicit Executor(TaskRuntime* rt) noexcept : rt_(rt) {}
    asio::io_context& query(asio::execution::context_t) const noexcept { return rt_->io_; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
      return asio::execution::blocking.never;
    }
    template <class F>
    void execute(F f) const {
      rt_->queued();
      asio::post(rt_->io_, [rt = rt_, f = std::move(f)]() mutable {
        rt->begun();
        Running running(rt);
        f();
      });
    }
    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.rt_ == b.rt_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.rt_ != b.rt_; }

   private:
    TaskRuntime* rt_;
  };

  // The context, with at least one worker running it. Any thread.
  asio::io_context& io();
  // The blocking pool, made with all its threads on first use.
  asio::thread_pool& blocking();
  Executor executor() noexcept { return Executor(this); }

  // Starts `task` on the workers. Tasks handed over while the workers have
  // not yet taken the previous ones join them, so a burst of calls wakes a
  // worker once, not once per call. Any thread.
  void spawn(asio::awaitable<void> task);

  // A thread that runs a loop of its own (the UI thread, which takes the
  // page's calls from WebKit many at a time) can have its spawns handed over
  // once per turn of that loop: spawn() called on `thread` queues the task
  // and, when it is the first since the workers last took the queue, asks
  // `later` to run the hand-over on that thread after the work in hand. A
  // burst of calls then wakes a worker once per turn, not once per call.
  // Set before the first spawn; `later` must run what it is given.
  void hand_over_on_turns(std::thread::id thread, std::function<void(std::function<void()>)> later);

  unsigned worker_count() const { return started_.load(std::memory_order_acquire); }
  unsigned worker_limit() const { return limit_; }
  bool blocking_started() const { return blocking_ptr_.load(std::memory_order_acquire) != nullptr; }
  // Test hooks: how often the watcher has woken, and whether it is asleep
  // now (nothing queued).
  std::uint64_t watcher_wakeups() const { return wakeups_.load(std::memory_order_acquire); }
  bool watcher_asleep() const { return asleep_.load(std::memory_order_acquire); }
  // Test hook: how many times the workers have taken handed-over tasks.
  std::uint64_t hand_overs() const { return hand_overs_.load(std::memory_order_acquire); }

  // Stops the threads and joins them; nothing starts afterwards. Called by
  // the destructor too.
  void shutdown();

 private:
  // Marks a worker inside a counted handler (a held one is not free to take
  // the reactor or the queue).
  struct Running {
    explicit Running(TaskRuntime* rt) noexcept : rt_(rt) { rt_->busy_.fetch_add(1, std::memory_order_relaxed); }
    ~Running() { rt_->busy_.fetch_sub(1, std::memory_order_relaxed); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    TaskRuntime* rt_;
  };

  void queued();
  void begun() noexcept;
  bool waiting() const;  // a counted handler is queued and has not begun
  void keep_up();
  // Starts workers up to n (at most the limit); returns how many started.
  unsigned grow_to(unsigned n);
  void work();
  void start_handed_over();
  void watch();

  asio::io_context io_;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  const unsigned limit_;
  const unsigned blocking_threads_;
  const RuntimeTuning tuning_;
  std::atomic<unsigned> started_{0};            // workers running or about to
  std::atomic<std::uint64_t> queued_count_{0};  // counted handlers queued so far
  std::atomic<std::uint64_t> begun_count_{0};   // counted handlers begun so far
  std::atomic<unsigned> busy_{0};               // workers inside a counted handler
  std::atomic<bool> asleep_{false};             // the watcher waits for work to be queued
  std::atomic<bool> notified_{false};           // it has been told since it last looked
  std::atomic<std::uint64_t> wakeups_{0};
  std::atomic<std::uint64_t> hand_overs_{0};
  std::atomic<asio::thread_pool*> blocking_ptr_{nullptr};
  std::mutex watch_m_;  // guards the two below; the watcher sleeps on watch_cv_
  std::condition_variable watch_cv_;
  bool watch_stop_ = false;
  std::uint64_t workers_up_ = 0;  // workers that have begun running the context, ever
  // Set once before the first spawn: spawns from this thread wait for its
  // loop's turn (hand_over_on_turns).
  std::thread::id turns_thread_;
  std::function<void(std::function<void()>)> turns_later_;
  std::mutex intake_m_;
  std::vector<asio::awaitable<void>> intake_;  // handed over, not yet spawned
  bool intake_armed_ = false;                  // a worker has been asked to take them
  std::mutex m_;                               // guards the members below
  bool stopped_ = false;
  bool watcher_started_ = false;
  bool creation_failing_ = false;         // the last worker could not be made
  std::vector<std::thread> workers_;      // not yet joined
  std::vector<std::thread::id> retired_;  // ended workers still to join
  std::thread watcher_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

}  // namespace ornave
