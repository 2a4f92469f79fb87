#include "lib/net/answer_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "lib/net/http.h"

namespace ornave::net {
namespace {

// A body held whole gives its memory back to the system once it is freed,
// when it was this large: the allocator keeps what a burst of large answers
// freed (in the arenas of the threads that made it) for good otherwise.
constexpr std::size_t kGiveBackAfter = std::size_t{4} << 20;

}  // namespace

AnswerBudget& AnswerBudget::process() {
  static AnswerBudget budget(kAnswerBudgetBytes);
  return budget;
}

AnswerBudget::AnswerBudget(std::size_t limit) : limit_(limit) {}

std::size_t AnswerBudget::waiting() {
  std::lock_guard lock(m_);
  return waiting_.size();
}

std::size_t AnswerBudget::resize(std::size_t limit) {
  std::lock_guard lock(m_);
  return std::exchange(limit_, limit);
}

bool AnswerBudget::fits(const BodyShare& share, std::size_t n) const {
  return share.past_budget || used_ + n <= limit_ || past_ == nullptr;
}

void AnswerBudget::add(BodyShare& share, std::size_t n) {
  if (!share.past_budget && used_ + n > limit_) {
    past_ = &share;
    share.past_budget = true;
  }
  used_ += n;
  share.bytes += n;
}

std::vector<std::function<void()>> AnswerBudget::grant() {
  std::vector<std::function<void()>> wakes;
  while (!waiting_.empty() && fits(*waiting_.front().share, waiting_.front().n)) {
    Waiter w = std::move(waiting_.front());
    waiting_.pop_front();
    add(*w.share, w.n);
    w.share->granted += w.n;
    wakes.push_back(std::move(w.wake));
  }
  return wakes;
}

bool AnswerBudget::take(BodyShare& share, std::size_t n, std::function<void()> wake) {
  std::lock_guard lock(m_);
  const std::size_t from_grant = std::min(share.granted, n);
  share.granted -= from_grant;
  n -= from_grant;
  if (n == 0) return true;
  // The past share is never in line: it always has its room.
  if (!share.past_budget && (!waiting_.empty() || !fits(share, n))) {
    waiting_.push_back(Waiter{&share, n, std::move(wake)});
    return false;
  }
  add(share, n);
  return true;
}

void AnswerBudget::give_back(BodyShare& share) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(m_);
    std::erase_if(waiting_, [&share](const Waiter& w) { return w.share == &share; });
    used_ -= share.bytes;
    if (share.past_budget) past_ = nullptr;
    share.past_budget = false;
    share.granted = 0;
    wakes = grant();
  }
  if (share.bytes >= kGiveBackAfter) malloc_trim(0);
  share.bytes = 0;
  for (auto& wake : wakes) wake();
}

BodyShare::BodyShare() : budget(&AnswerBudget::process()) {}

BodyShare::~BodyShare() { budget->give_back(*this); }

}  // namespace ornave::net
