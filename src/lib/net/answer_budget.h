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
//
// Not only raw bodies hold answers: a value parsed from one until its reply
// has handed it to WebKit, a copy of a body, a body read through a reader of
// its own. Each takes its share the same way, before it grows (take_room,
// HeldText), or counts at once what it has in hand already (hold), and gives
// it back when it lets go.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/net/http.h"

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

  // Counts `n` more bytes for `share` at once, room or not: what a holder has
  // in hand already, so that those who take room see it.
  void hold(BodyShare& share, std::size_t n);

  // Gives back `n` of the share's bytes (all of them at most), and lets the
  // first in line have the room.
  void give_back_part(BodyShare& share, std::size_t n);

  // What the shares hold now, and the most they held together since the
  // last reset_peak().
  std::size_t used();
  std::size_t peak();
  void reset_peak();

  // The holders waiting for room now.
  std::size_t waiting();
  // What the budget holds at most; returns the size it had. Tests make the
  // process's budget small, so that a few answers fill it.
  std::size_t resize(std::size_t limit);

 private:
  std::mutex m_;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t peak_ = 0;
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

// Takes `n` more bytes for `share`, waiting as long as the budget has no room
// for them: the room comes as other holders give theirs back, and one share
// at a time goes past the budget, so the wait always ends.
asio::awaitable<void> take_room(std::shared_ptr<BodyShare> share, std::size_t n);

// The room a JSON value takes in memory, as the budget counts it: its nodes
// and what their strings, arrays and objects have allocated.
std::size_t json_cost(const Json& value);

// A body held whole as it arrives through a paced reader
// (Client::stream_paced), with its share of the budget: it takes room before
// it grows, for the announced length at once, else twice what it has, never
// past `bound`; while the budget has no room it holds the transfer, which
// goes on once some is given back. The share stays with the text's holder
// for as long as the text is held.
class HeldText {
 public:
  explicit HeldText(std::size_t bound) : bound_(bound) {}

  // The length the answer's head announced (content_length), if any.
  void announce(std::optional<std::size_t> length) { announced_ = length.value_or(0); }

  Pace take(std::string_view piece, const Resume& resume);

  std::string text;
  std::shared_ptr<BodyShare> share = std::make_shared<BodyShare>();

 private:
  std::size_t bound_;
  std::size_t announced_ = 0;
  std::size_t counted_ = 0;  // the room taken for the text so far
};

}  // namespace ornave::net
