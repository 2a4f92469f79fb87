// The answer budget on its own: who gets the room given back, in which
// order, and the shared state taken and given back from many threads at once.
#include "lib/net/answer_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ornave::testing {
namespace {

using net::AnswerBudget;
using net::BodyShare;

// A budget of 100 bytes and its holders by name, with the wakes each has had.
class Holders {
 public:
  Holders() : budget_(100) {}

  bool take(const std::string& name, std::size_t n) {
    auto& share = shares_[name];
    if (!share) share = std::make_unique<BodyShare>(budget_);
    return budget_.take(*share, n, [this, name] { woken_.push_back(name); });
  }
  void drop(const std::string& name) { shares_.erase(name); }
  std::size_t bytes(const std::string& name) { return shares_.at(name)->bytes; }
  bool past(const std::string& name) { return shares_.at(name)->past_budget; }
  // The wakes since the last look.
  std::vector<std::string> woken() { return std::exchange(woken_, {}); }
  AnswerBudget& budget() { return budget_; }

 private:
  AnswerBudget budget_;  // outlives the shares below
  std::map<std::string, std::unique_ptr<BodyShare>> shares_;
  std::vector<std::string> woken_;
};

using Names = std::vector<std::string>;

TEST(AnswerBudget, RoomGivenBackGoesToTheWaitersInOrderAsFarAsItGoes) {
  struct Step {
    std::string holder;
    std::size_t take = 0;  // zero: the holder goes
    bool taken = true;     // what the take answers
    Names woken = {};      // the wakes it brings
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
  };
  const Row rows[] = {
      {"the room wakes as many waiters as it fits, and no more",
       {{"A", 150},  // past the budget: the one share that may be
        {"B", 30, false},
        {"C", 80, false},
        {"D", 10, false},
        {"A", 0, true, {"B", "C"}},  // B fits, C goes past the budget, D waits on
        {"B", 30},                   // the room they were woken for is theirs
        {"C", 80},
        {"C", 0, true, {"D"}},
        {"D", 10}}},
      {"a later holder waits behind those already waiting",
       {{"A", 90},
        {"P", 50},
        {"B", 60, false},
        {"A", 0},          // 50 free: not enough for B, the first in line
        {"C", 40, false},  // it would fit, but B was first
        {"P", 0, true, {"B", "C"}},
        {"B", 60},
        {"C", 40}}},
      {"a waiter that goes gives its place up",
       {{"A", 150}, {"B", 30, false}, {"C", 30, false}, {"B", 0}, {"A", 0, true, {"C"}}, {"C", 30}}},
      {"a body that grows waits as any other",
       {{"A", 40}, {"P", 70}, {"A", 40, false}, {"B", 10, false}, {"P", 0, true, {"A", "B"}}, {"A", 40}, {"B", 10}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Holders h;
    int i = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("step " + std::to_string(i++) + ": " + step.holder);
      if (step.take == 0) {
        h.drop(step.holder);
      } else {
        EXPECT_EQ(h.take(step.holder, step.take), step.taken);
      }
      EXPECT_EQ(h.woken(), step.woken);
    }
  }
}

TEST(AnswerBudget, RoomAWaiterWasWokenForIsCountedOnce) {
  Holders h;
  ASSERT_TRUE(h.take("A", 150));
  ASSERT_FALSE(h.take("B", 60));
  h.drop("A");
  ASSERT_EQ(h.woken(), Names{"B"});
  ASSERT_TRUE(h.take("B", 60));
  EXPECT_EQ(h.bytes("B"), 60u);
  // 40 left: a take of them is within the budget, not the one past it.
  ASSERT_TRUE(h.take("C", 40));
  EXPECT_FALSE(h.past("C"));
}

// Many holders at once, each waiting for its wake when the budget has no
// room, as held bodies do on the transfer drivers' threads: every one gets
// through with one wake per wait, and the budget is whole again after.
TEST(AnswerBudget, HoldersOnManyThreadsAllGetThroughAndGiveEverythingBack) {
  constexpr std::size_t kLimit = 1000;
  AnswerBudget budget(kLimit);
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> through{0}, extra_wakes{0};
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&, id] {
      std::minstd_rand random(static_cast<unsigned>(id) + 1);
      for (int round = 0; round < kRounds; ++round) {
        BodyShare share(budget);
        for (int piece = 0; piece < 3; ++piece) {
          const std::size_t n = 50 + random() % 400;
          auto wait = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
          auto wakes = std::make_shared<int>(0);
          if (!budget.take(share, n, [wait, wakes, &extra_wakes] {
                std::lock_guard lock(wait->first);
                if (++*wakes > 1) ++extra_wakes;
                wait->second.notify_one();
              })) {
            std::unique_lock lock(wait->first);
            // A guard against a hang only: the wake comes as soon as a holder
            // gives its room back.
            ASSERT_TRUE(wait->second.wait_for(lock, std::chrono::seconds(60), [&] { return *wakes > 0; }));
            lock.unlock();
            ASSERT_TRUE(budget.take(share, n, [] {}));
          }
        }
        std::this_thread::yield();
        ++through;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(through.load(), kThreads * kRounds);
  EXPECT_EQ(extra_wakes.load(), 0);
  EXPECT_EQ(budget.waiting(), 0u);
  BodyShare whole(budget);
  ASSERT_TRUE(budget.take(whole, kLimit, [] {}));
  EXPECT_FALSE(whole.past_budget);
}

}  // namespace
}  // namespace ornave::testing
