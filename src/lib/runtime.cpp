#include "lib/runtime.h"

#include <sched.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "lib/log.h"

namespace ornave {
namespace {

// Work queued this long and not yet begun means every worker is busy or
// held.
constexpr auto kBehind = std::chrono::milliseconds(2);
// After the queue empties the watcher keeps looking this many times before
// it sleeps, so a page's run of calls does not wake it once per call.
constexpr int kLinger = 10;
// At the limit there is nothing to add; a stalled queue is looked at this
// seldom then.
constexpr auto kAtLimit = std::chrono::milliseconds(100);

// The runtime whose worker this thread is, if any.
thread_local const TaskRuntime* tl_worker_of = nullptr;

std::thread default_start(std::function<void()> f) { return std::thread(std::move(f)); }

// The processors this process may run on (a container or `taskset` gives it
// fewer than the machine has), else those the system has.
unsigned available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

// One worker per processor, at least two and at most six. Two are left even
// on one processor, so one held worker never stops the others' commands.
// Below one per processor a burst's handshakes, most of its work, ran on
// too few threads: on eight processors four workers finished a fifth later
// than curl's four processes, which share nothing. Past six, on a burst of
// 1,000 HTTPS calls eight workers spent nearly half again the processor
// time of four for little less wall time: every handshake allocates and
// frees much in the TLS library, the memory one worker took is given back
// by another (a driver's strand runs on any of them), and the threads meet
// on the allocator's locks.
unsigned worker_limit_for(unsigned processors) { return std::clamp(processors, 2u, 6u); }

unsigned default_worker_limit() { return worker_limit_for(available_processors()); }

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads, RuntimeTuning tuning)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      limit_(workers ? workers : default_worker_limit()),
      blocking_threads_(std::max(1u, blocking_threads)), tuning_{tuning.idle_period,
                                                                 tuning.start_thread ? std::move(tuning.start_thread)
                                                                                     : default_start} {
  workers_.reserve(limit_);
}

TaskRuntime::~TaskRuntime() { shutdown(); }

asio::io_context& TaskRuntime::io() {
  keep_up();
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

void TaskRuntime::spawn(asio::awaitable<void> task) {
  bool ask;
  {
    std::lock_guard lock(intake_m_);
    intake_.push_back(std::move(task));
    ask = !std::exchange(intake_armed_, true);
  }
  if (started_.load(std::memory_order_acquire) == 0) grow_to(1);
  if (!ask) return;
  if (turns_later_ && std::this_thread::get_id() == turns_thread_) {
    turns_later_([this] { asio::post(executor(), [this] { start_handed_over(); }); });
    return;
  }
  asio::post(executor(), [this] { start_handed_over(); });
}

void TaskRuntime::hand_over_on_turns(std::thread::id thread, std::function<void(std::function<void()>)> later) {
  turns_thread_ = thread;
  turns_later_ = std::move(later);
}

void TaskRuntime::start_handed_over() {
  std::vector<asio::awaitable<void>> batch;
  {
    std::lock_guard lock(intake_m_);
    batch.swap(intake_);
    intake_armed_ = false;
  }
  hand_overs_.fetch_add(1, std::memory_order_acq_rel);
  // Each task is posted on its own, so idle workers share the batch.
  for (auto& t : batch) asio::co_spawn(executor(), std::move(t), [](std::exception_ptr) {});
}

// The first counted handler queued while the watcher sleeps wakes it; the
// others only count.
void TaskRuntime::queued() {
  queued_count_.fetch_add(1, std::memory_order_seq_cst);
  if (asleep_.load(std::memory_order_seq_cst) && !notified_.exchange(true, std::memory_order_seq_cst)) {
    std::lock_guard lock(watch_m_);
    watch_cv_.notify_one();
  }
}

void TaskRuntime::begun() noexcept { begun_count_.fetch_add(1, std::memory_order_relaxed); }

bool TaskRuntime::waiting() const {
  // Begun first: a handler counted as begun was counted as queued before.
  const std::uint64_t begun = begun_count_.load(std::memory_order_seq_cst);
  return queued_count_.load(std::memory_order_seq_cst) > begun;
}

// The first use of the context starts a worker. Work handed to the context
// itself from outside the workers (a media answer's task) is not counted, so
// a counted no-op goes ahead of it: if it does not begin, neither would the
// work behind it.
void TaskRuntime::keep_up() {
  if (started_.load(std::memory_order_acquire) == 0) {
    grow_to(1);
    return;
  }
  if (tl_worker_of != this) asio::post(executor(), [] {});
}

unsigned TaskRuntime::grow_to(unsigned n) {
  std::lock_guard lock(m_);
  if (stopped_) return 0;
  for (const std::thread::id& id : retired_) {
    auto t = std::find_if(workers_.begin(), workers_.end(), [&](const std::thread& w) { return w.get_id() == id; });
    if (t != workers_.end()) {
      t->join();
      workers_.erase(t);
    }
  }
  retired_.clear();
  n = std::min(n, limit_);
  unsigned grown = 0;
  while (started_.load(std::memory_order_acquire) < n) {
    started_.fetch_add(1, std::memory_order_acq_rel);
    try {
      workers_.push_back(tuning_.start_thread([this] { work(); }));
      ++grown;
    } catch (const std::system_error& e) {
      started_.fetch_sub(1, std::memory_order_acq_rel);
      // Said once per run of failures: the watcher tries again now and then.
      if (!std::exchange(creation_failing_, true)) {
        log_line(LogLevel::Error, "runtime", std::string("cannot start a worker: ") + e.what());
      }
      return grown;
    }
    creation_failing_ = false;
  }
  if (!watcher_started_ && limit_ > 1) {
    try {
      watcher_ = tuning_.start_thread([this] { watch(); });
      watcher_started_ = true;
    } catch (const std::system_error& e) {
      // Tried again on the next growth; until then the workers it has serve.
      log_line(LogLevel::Error, "runtime", std::string("cannot start the watcher: ") + e.what());
    }
  }
  return grown;
}

// Runs the context. A worker above the first that finds no work for the
// idle period ends, unless it is the only one free: the others may be held.
void TaskRuntime::work() {
  tl_worker_of = this;
  {
    std::lock_guard up(watch_m_);
    ++workers_up_;
  }
  watch_cv_.notify_one();
  for (;;) {
    if (started_.load(std::memory_order_acquire) > 1) {
      if (io_.run_one_for(tuning_.idle_period)) continue;
    } else if (io_.run_one()) {
      continue;
    }
    if (io_.stopped()) return;
    unsigned n = started_.load(std::memory_order_acquire);
    bool retire = false;
    while (n > 1 && n - std::min(n, busy_.load(std::memory_order_acquire)) >= 2) {
      if (started_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
        retire = true;
        break;
      }
    }
    if (!retire) continue;
    std::lock_guard lock(m_);
    // After shutdown the thread is joined from the list as it is.
    if (!stopped_) retired_.push_back(std::this_thread::get_id());
    return;
  }
}

// Sleeps while nothing counted is queued. Once woken it looks every kBehind:
// when something that was already queued at the last look has still not
// begun, the workers are behind (all busy, or held) and get all the others
// up to the limit, whose start is awaited before the next look (a thread that has not yet
// started is not one that fell behind).
void TaskRuntime::watch() {
  std::unique_lock lock(watch_m_);
  for (;;) {
    // Each round of sleep takes one notification: whoever queues work after
    // notified_ is cleared either is seen by waiting() or notifies.
    for (;;) {
      notified_.store(false, std::memory_order_seq_cst);
      asleep_.store(true, std::memory_order_seq_cst);
      if (watch_stop_ || waiting()) break;
      watch_cv_.wait(lock);
    }
    asleep_.store(false, std::memory_order_seq_cst);
    if (watch_stop_) return;
    wakeups_.fetch_add(1, std::memory_order_acq_rel);
    std::uint64_t mark = queued_count_.load(std::memory_order_acquire);
    for (int quiet = 0; quiet < kLinger;) {
      const bool at_limit = started_.load(std::memory_order_acquire) >= limit_;
      if (watch_cv_.wait_for(lock, at_limit ? kAtLimit : kBehind, [this] { return watch_stop_; })) return;
      const std::uint64_t begun = begun_count_.load(std::memory_order_acquire);
      const std::uint64_t queued = queued_count_.load(std::memory_order_acquire);
      if (queued <= begun) {
        ++quiet;
        mark = queued;
        continue;
      }
      quiet = 0;
      if (begun >= mark || at_limit) {
        mark = queued;
        continue;
      }
      // Every worker at once: most of a burst's work (the transfers'
      // handshakes and answers on their drivers) is not counted here, so the
      // backlog seen is only its start, which may be over after a look or
      // two; one more per look left a burst on two or three workers.
      const std::uint64_t up_before = workers_up_;
      lock.unlock();
      const unsigned grown = grow_to(limit_);
      lock.lock();
      if (grown == 0) {
        // No thread could be made: the workers there are serve, and the
        // next try comes after a pause.
        if (watch_cv_.wait_for(lock, kAtLimit, [this] { return watch_stop_; })) return;
        continue;
      }
      watch_cv_.wait(lock, [&] { return watch_stop_ || workers_up_ >= up_before + grown; });
      mark = queued_count_.load(std::memory_order_acquire);
    }
  }
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> workers;
  std::thread watcher;
  asio::thread_pool* blocking = nullptr;
  {
    std::lock_guard lock(m_);
    if (!stopped_) {
      stopped_ = true;
      guard_.reset();
      io_.stop();
    }
    workers.swap(workers_);
    retired_.clear();
    watcher.swap(watcher_);
    blocking = blocking_.get();
  }
  if (watcher.joinable()) {
    {
      std::lock_guard lock(watch_m_);
      watch_stop_ = true;
    }
    watch_cv_.notify_one();
    watcher.join();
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
