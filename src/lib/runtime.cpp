#include "lib/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace ornave {
namespace {

// A probe unrun for this long means every worker is busy or behind.
constexpr std::int64_t kBehindUs = 2000;
// At most one probe per this interval: a probe is a wake-up of its own.
constexpr std::int64_t kProbeEveryUs = 1000;

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  for (auto& t : batch) asio::co_spawn(io_, std::move(t), asio::detached);
}

// On every use of the context: the first starts a worker; later ones send a
// probe now and then and add a worker when the last one has waited too long.
void TaskRuntime::keep_up() {
  const unsigned running = started_.load(std::memory_order_acquire);
  if (running == 0) {
    grow_to(1);
    return;
  }
  if (running >= limit_) return;
  const std::int64_t now = now_us();
  std::int64_t sent = probe_sent_.load(std::memory_order_acquire);
  if (sent == 0) {
    if (now - probe_run_.load(std::memory_order_relaxed) < kProbeEveryUs) return;
    if (!probe_sent_.compare_exchange_strong(sent, now)) return;
    asio::post(io_, [this] {
      probe_run_.store(now_us(), std::memory_order_relaxed);
      probe_sent_.store(0, std::memory_order_release);
    });
  } else if (now - sent >= kBehindUs && probe_sent_.compare_exchange_strong(sent, now)) {
    // The probe stays queued; its clock starts again for the next worker.
    grow_to(running + 1);
  }
}

void TaskRuntime::grow_to(unsigned n) {
  std::lock_guard lock(m_);
  if (stopped_) return;
  n = std::min(n, limit_);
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
