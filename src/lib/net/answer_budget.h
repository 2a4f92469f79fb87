// The answer budget of the process: what the answers held whole in memory
// take together, at most kAnswerBudgetBytes (http.h), counted in the room
// reserved for them. Every holder takes its room through one BodyShare and
// gives it back when the share goes:
//
//   auto share = std::make_shared<BodyShare>();
//   if (!AnswerBudget::process().take(*share, n, wake)) {
//     // no room: `wake` is called once some has been given back
//   }
//   ...                // the share's bytes are held
//   share.reset();     // gives them back, and wakes who waits for room
//
// One share at a time may go past the budget, so those that wait always have
// one that moves on. Those that wait get the room in the order they asked for
// it: room given back goes to the first in line, as many as it fits, and is
// theirs before they take it; nobody passes one that waits.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace ornave::net {

class AnswerBudget;

// The bytes one holder takes of the budget, given back when it goes.
struct BodyShare {
  std::size_t bytes = 0;
  std::size_t granted = 0;   // of `bytes`: given while it waited, not yet taken
  bool past_budget = false;  // the one share that may go past the budget
  AnswerBudget* budget;      // the budget its bytes are taken from
  ~BodyShare();
  BodyShare();
  explicit BodyShare(AnswerBudget& from) : budget(&from) {}
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
};

class AnswerBudget {
 public:
  static AnswerBudget& process();

  explicit AnswerBudget(std::size_t limit);

  // Takes `n` more bytes for `share`. When there is no room and another share
  // is past the budget already, or others wait before it, takes nothing:
  // `share` waits in line, and `wake` is called once, when room has come and
  // been set aside for it; the same take then has it.
  bool take(BodyShare& share, std::size_t n, std::function<void()> wake);

  // Gives back all the share holds and its place in line, if it waits.
  void give_back(BodyShare& share);

  // The holders waiting for room now.
  std::size_t waiting();
  // What the budget holds at most; returns the size it had. Tests make the
  // process's budget small, so that a few answers fill it.
  std::size_t resize(std::size_t limit);

 private:
  std::mutex m_;
  std::size_t limit_;
  std::size_t used_ = 0;
  const BodyShare* past_ = nullptr;
  struct Waiter {
    BodyShare* share;
    std::size_t n;
    std::function<void()> wake;
  };
  std::deque<Waiter> waiting_;

  bool fits(const BodyShare& share, std::size_t n) const;
  void add(BodyShare& share, std::size_t n);
  // Sets room aside for the first in line while it fits; their wakes.
  std::vector<std::function<void()>> grant();
};

}  // namespace ornave::net
