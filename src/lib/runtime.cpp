#include "lib/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace ornave {
namespace {

// A probe unrun for this long means every worker is busy or behind.
constexpr auto kBehind = std::chrono::milliseconds(2);
// While tasks are alive and nothing new arrives, the watcher probes this
// often: an answer queued behind a held worker waits at most about this long.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

}  // namespace

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : guard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      limit_(workers ? workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_threads_(std::max(1u, blocking_threads)) {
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
  live_.fetch_add(1, std::memory_order_relaxed);
  bool ask;
  {
    std::lock_guard lock(intake_m_);
    intake_.push_back(std::move(task));
    ask = !std::exchange(intake_armed_, true);
  }
  keep_up();
  if (ask) asio::post(io_, [this] { start_handed_over(); });
}

void TaskRuntime::start_handed_over() {
  std::vector<asio::awaitable<void>> batch;
  {
    std::lock_guard lock(intake_m_);
    batch.swap(intake_);
    intake_armed_ = false;
  }
  // Each task is posted on its own, so idle workers share the batch.
  for (auto& t : batch) {
    asio::co_spawn(io_, std::move(t), [this](std::exception_ptr) { live_.fetch_sub(1, std::memory_order_relaxed); });
  }
}

// On every use of the context: the first starts a worker; later ones tell
// the watcher that work came in (one wake-up per probe at most).
void TaskRuntime::keep_up() {
  const unsigned running = started_.load(std::memory_order_acquire);
  if (running == 0) {
    grow_to(1);
    return;
  }
  if (running >= limit_ || arrived_.load(std::memory_order_relaxed)) return;
  if (!arrived_.exchange(true)) {
    std::lock_guard lock(watch_m_);
    watch_cv_.notify_one();
  }
}

void TaskRuntime::grow_to(unsigned n) {
  std::lock_guard lock(m_);
  if (stopped_) return;
  n = std::min(n, limit_);
  while (workers_.size() < n) {
    workers_.emplace_back([this] {
      {
        std::lock_guard up(watch_m_);
        ++workers_up_;
      }
      watch_cv_.notify_one();
      io_.run();
    });
  }
  started_.store(static_cast<unsigned>(workers_.size()), std::memory_order_release);
  if (workers_.size() < limit_ && !watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
}

// Posts a probe when work has come in (or now and then while tasks are
// alive) and adds a worker each time the probe has waited kBehind unrun. The
// probe stays queued, and its wait starts again once the new worker runs:
// a thread that has not yet started is not one that fell behind. Ends at the
// limit: there is nothing more to add.
void TaskRuntime::watch() {
  std::uint64_t sent = 0;
  std::unique_lock lock(watch_m_);
  const auto come_in = [this] { return watch_stop_ || arrived_.load(); };
  while (started_.load(std::memory_order_acquire) < limit_) {
    if (live_.load(std::memory_order_relaxed) == 0) {
      watch_cv_.wait(lock, come_in);
    } else {
      watch_cv_.wait_for(lock, kLookEvery, come_in);
    }
    if (watch_stop_) return;
    const bool arrived = arrived_.exchange(false);
    if (!arrived && live_.load(std::memory_order_relaxed) == 0) continue;
    ++sent;
    asio::post(io_, [this] { probes_run_.fetch_add(1, std::memory_order_release); });
    while (probes_run_.load(std::memory_order_acquire) < sent) {
      if (watch_cv_.wait_for(lock, kBehind, [this] { return watch_stop_; })) return;
      if (probes_run_.load(std::memory_order_acquire) >= sent) break;
      const unsigned running = started_.load(std::memory_order_acquire);
      if (running >= limit_) return;
      lock.unlock();
      grow_to(running + 1);
      lock.lock();
      const unsigned now_started = started_.load(std::memory_order_acquire);
      watch_cv_.wait(lock, [&] { return watch_stop_ || workers_up_ >= now_started; });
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
