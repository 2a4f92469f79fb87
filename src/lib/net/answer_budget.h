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
// one that moves on.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace ornave::net {

// The bytes one holder takes of the budget, given back when it goes.
struct BodyShare {
  std::size_t bytes = 0;
  bool past_budget = false;  // the one share that may go past the budget
  ~BodyShare();
  BodyShare() = default;
  BodyShare(const BodyShare&) = delete;
  BodyShare& operator=(const BodyShare&) = delete;
};

class AnswerBudget {
 public:
  static AnswerBudget& process();

  // Takes `n` more bytes for `share`. When there is no room and another share
  // is past the budget already, takes nothing: `wake` is called once some
  // room has been given back.
  bool take(BodyShare& share, std::size_t n, std::function<void()> wake);

  void give_back(BodyShare& share);

 private:
  std::mutex m_;
  std::size_t used_ = 0;
  const BodyShare* past_ = nullptr;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace ornave::net
