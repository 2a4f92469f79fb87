#include "lib/net/answer_budget.h"

#include <malloc.h>

#include "lib/net/http.h"

namespace ornave::net {
namespace {

// A body held whole gives its memory back to the system once it is freed,
// when it was this large: the allocator keeps what a burst of large answers
// freed (in the arenas of the threads that made it) for good otherwise.
constexpr std::size_t kGiveBackAfter = std::size_t{4} << 20;

}  // namespace

AnswerBudget& AnswerBudget::process() {
  static AnswerBudget budget;
  return budget;
}

bool AnswerBudget::take(BodyShare& share, std::size_t n, std::function<void()> wake) {
  std::lock_guard lock(m_);
  if (!share.past_budget && used_ + n > kAnswerBudgetBytes) {
    if (past_ != nullptr) {
      waiting_.push_back(std::move(wake));
      return false;
    }
    past_ = &share;
    share.past_budget = true;
  }
  used_ += n;
  share.bytes += n;
  return true;
}

void AnswerBudget::give_back(BodyShare& share) {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(m_);
    used_ -= share.bytes;
    if (share.past_budget) past_ = nullptr;
    waiting.swap(waiting_);
  }
  if (share.bytes >= kGiveBackAfter) malloc_trim(0);
  share.bytes = 0;
  for (auto& wake : waiting) wake();
}

BodyShare::~BodyShare() { AnswerBudget::process().give_back(*this); }

}  // namespace ornave::net
