// Posting to the main loop from many threads, against a real GLib main loop
// on the test's thread (the UI thread here).
#include "host/ui_thread.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime.h"

namespace ornave::host {
namespace {

constexpr int kThreads = 6;
constexpr int kPerThread = 5000;

// Runs the default main loop on this thread until `done` or 30 s.
void run_until(GMainLoop* loop, const std::atomic<bool>& done) {
  GSource* guard = g_timeout_source_new_seconds(30);
  g_source_set_callback(
      guard,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(guard, nullptr);
  while (!done.load() && !g_source_is_destroyed(guard)) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(guard);
  g_source_unref(guard);
}

struct Delivery {
  std::vector<int> next = std::vector<int>(kThreads, 0);  // UI thread only
  std::atomic<int> total{0};
  std::atomic<int> out_of_order{0};
  std::atomic<int> off_thread{0};
  std::atomic<bool> done{false};
  std::thread::id ui = std::this_thread::get_id();

  void post(int producer, int seq) {
    post_to_ui([this, producer, seq] {
      if (std::this_thread::get_id() != ui) ++off_thread;
      if (next[producer] != seq) ++out_of_order;
      next[producer] = seq + 1;
      if (++total == kThreads * kPerThread) done = true;
    });
  }
};

// Every job runs once, on the loop's thread, in the order its thread posted it,
// while the loop keeps draining (the queue empties and fills again and again).
TEST(UiThreadTest, JobsFromManyThreadsRunOnceInTheirOrderOnTheLoopThread) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  Delivery d;
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([&d, p] {
      for (int i = 0; i < kPerThread; ++i) d.post(p, i);
    });
  run_until(loop, d.done);
  for (auto& t : producers) t.join();
  EXPECT_EQ(d.total.load(), kThreads * kPerThread);
  EXPECT_EQ(d.out_of_order.load(), 0);
  EXPECT_EQ(d.off_thread.load(), 0);
  g_main_context_release(nullptr);
  g_main_loop_unref(loop);
}

// While the loop is busy, everything posted piles up behind one wake-up and
// runs in one turn: a burst of answers does not cost one wake-up each.
TEST(UiThreadTest, ABurstPostedWhileTheLoopIsBusyCostsOneWakeUp) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  Delivery d;
  std::mutex m;
  std::condition_variable cv;
  bool busy = false, posted = false;
  const unsigned long before = ui_wakeups();
  // The first job holds the loop until every producer has posted.
  std::thread([&] {
    post_to_ui([&] {
      std::unique_lock lock(m);
      busy = true;
      cv.notify_all();
      cv.wait(lock, [&] { return posted; });
    });
  }).join();
  std::vector<std::thread> producers;
  std::thread releaser([&] {
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return busy; });
    }
    for (int p = 0; p < kThreads; ++p)
      producers.emplace_back([&d, p] {
        for (int i = 0; i < kPerThread; ++i) d.post(p, i);
      });
    for (auto& t : producers) t.join();
    std::lock_guard lock(m);
    posted = true;
    cv.notify_all();
  });
  run_until(loop, d.done);
  releaser.join();
  EXPECT_EQ(d.total.load(), kThreads * kPerThread);
  EXPECT_EQ(d.out_of_order.load(), 0);
  EXPECT_EQ(d.off_thread.load(), 0);
  // One for the holding job, one for the whole burst.
  EXPECT_LE(ui_wakeups() - before, 2u);
  g_main_context_release(nullptr);
  g_main_loop_unref(loop);
}

// The page's calls reach the UI thread many per turn of the loop, and each
// spawns a task: the turn's tasks go to the workers together, after the turn,
// which wakes a worker once instead of once per call. The spawns here are
// spread out, as the page's messages are, so that idle workers would have
// taken each one on its own.
TEST(UiThreadTest, TheTasksATurnSpawnsGoToTheWorkersOnce) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  TaskRuntime rt(4, 1);
  hand_over_on_ui_turns(rt);
  constexpr int kCalls = 200;
  std::atomic<int> ran = 0;
  std::atomic<bool> done = false;
  int ran_within_the_turn = -1;
  auto count = [&]() -> asio::awaitable<void> {
    if (++ran == kCalls) {
      done = true;
      g_main_context_wakeup(nullptr);
    }
    co_return;
  };
  std::thread([&] {
    post_to_ui([&] {
      for (int i = 0; i < kCalls; ++i) {
        rt.spawn(count());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ran_within_the_turn = ran;
    });
  }).join();
  run_until(loop, done);
  EXPECT_EQ(ran.load(), kCalls);
  EXPECT_EQ(ran_within_the_turn, 0);
  EXPECT_EQ(rt.hand_overs(), 1u);
  rt.shutdown();
  g_main_context_release(nullptr);
  g_main_loop_unref(loop);
}

// On the loop's own thread a job runs at once, inside the call.
TEST(UiThreadTest, OnTheLoopThreadAJobRunsAtOnce) {
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  bool ran = false;
  post_to_ui([&] { ran = true; });
  EXPECT_TRUE(ran);
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace ornave::host
