#include "lib/net/answer_budget.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "lib/await_once.h"
#include "lib/net/http.h"

namespace ornave::net {
namespace {

// A body held whole gives its memory back to the system once it is freed,
// when it was this large: the allocator keeps what a burst of large answers
// freed (in the arenas of the threads that made it) for good otherwise.
constexpr std::size_t kGiveBackAfter = std::size_t{4} << 20;

// What a string has allocated beside itself (a short one lives inside it).
std::size_t heap_bytes(const std::string& s) { return s.capacity() > std::string().capacity() ? s.capacity() + 1 : 0; }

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
  peak_ = std::max(peak_, used_);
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

void AnswerBudget::hold(BodyShare& share, std::size_t n) {
  std::lock_guard lock(m_);
  used_ += n;
  share.bytes += n;
  peak_ = std::max(peak_, used_);
}

void AnswerBudget::give_back_part(BodyShare& share, std::size_t n) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(m_);
    n = std::min(n, share.bytes);
    used_ -= n;
    share.bytes -= n;
    wakes = grant();
  }
  if (n >= kGiveBackAfter) malloc_trim(0);
  for (auto& wake : wakes) wake();
}

std::size_t AnswerBudget::used() {
  std::lock_guard lock(m_);
  return used_;
}

std::size_t AnswerBudget::peak() {
  std::lock_guard lock(m_);
  return peak_;
}

void AnswerBudget::reset_peak() {
  std::lock_guard lock(m_);
  peak_ = used_;
}

BodyShare::BodyShare() : budget(&AnswerBudget::process()) {}

BodyShare::~BodyShare() { budget->give_back(*this); }

asio::awaitable<void> take_room(std::shared_ptr<BodyShare> share, std::size_t n) {
  // A wake that comes after the share has gone finds nothing to do; one that
  // never comes (the budget gone at the process's end) ends the wait too.
  // (The start is named before the co_await: GCC 12 miscompiles temporaries
  // inside a co_await expression.)
  std::function<void(std::function<void(bool)>)> start = [share, n](std::function<void(bool)> done) {
    if (share->budget->take(*share, n, [done] { done(false); })) done(true);
  };
  for (bool taken = false; !taken;) taken = co_await await_once<bool>(start, false);
}

std::size_t json_cost(const Json& value) {
  std::size_t cost = sizeof(Json);
  switch (value.type()) {
    case Json::value_t::string:
      cost += sizeof(std::string) + heap_bytes(value.get_ref<const std::string&>());
      break;
    case Json::value_t::binary:
      cost += sizeof(Json::binary_t) + value.get_binary().capacity();
      break;
    case Json::value_t::array: {
      const auto& items = value.get_ref<const Json::array_t&>();
      cost += sizeof(Json::array_t) + (items.capacity() - items.size()) * sizeof(Json);
      for (const Json& item : items) cost += json_cost(item);
      break;
    }
    case Json::value_t::object: {
      // A tree node each: its links and colour beside the key and value.
      constexpr std::size_t kNode = 4 * sizeof(void*);
      const auto& fields = value.get_ref<const Json::object_t&>();
      cost += sizeof(Json::object_t);
      for (const auto& [key, field] : fields) {
        cost += kNode + sizeof(std::string) + heap_bytes(key) + json_cost(field);
      }
      break;
    }
    default:
      break;
  }
  return cost;
}

Pace HeldText::take(std::string_view piece, const Resume& resume) {
  const std::size_t need = text.size() + piece.size();
  if (need > counted_) {
    const std::size_t room = std::max(need, std::min(std::max(counted_ * 2, announced_), bound_));
    if (!share->budget->take(*share, room - counted_, resume)) return Pace::Hold;
    counted_ = room;
    text.reserve(room);
  }
  text.append(piece);
  return Pace::Take;
}

}  // namespace ornave::net
