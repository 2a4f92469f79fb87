// A credential store that answers only when the test lets it, as a keyring
// daemon that is slow to answer, or never answers, would. What a call reads
// or changes is decided when it answers, not when it starts. Its timers run
// on a clock the test moves by hand; a call given up leaves the store's hold,
// is noted in `given_up`, and answers the give-up as `on_give_up` says, in
// the same turn of the clock as the timer that gave it up.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace ornave::testing {

class HeldStore : public CredentialStore {
 public:
  Cancel read(const std::string& service, const std::string& account, ReadDone done) override {
    return hold(
        "read",
        [this, key = service + "/" + account, done] {
          if (fail) return done(*fail);
          auto it = entries.find(key);
          done(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second));
        },
        [done] { done(kGivenUp); });
  }
  Cancel write(const std::string& service, const std::string& account, const std::string& secret, Done done) override {
    return hold(
        "write",
        [this, key = service + "/" + account, secret, done] {
          if (fail) return done(*fail);
          entries[key] = secret;
          done(Unit{});
        },
        [done] { done(kGivenUp); });
  }
  Cancel remove(const std::string& service, const std::string& account, Done done) override {
    return hold(
        "remove",
        [this, key = service + "/" + account, done] {
          if (fail) return done(*fail);
          entries.erase(key);
          done(Unit{});
        },
        [done] { done(kGivenUp); });
  }
  Cancel after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    auto timer = std::make_shared<Timer>(Timer{now + delay, std::move(fire)});
    timers.push_back(timer);
    return [timer] { timer->fire = nullptr; };
  }

  // Answers the oldest call the store holds; false when it holds none.
  bool answer_one() {
    if (held.empty()) return false;
    Held next = std::move(held.front());
    held.pop_front();
    *next.live = false;
    next.answer();
    return true;
  }
  // Moves the clock on by `by`, firing the timers that fall due on the way,
  // earliest first (in the order armed when due together).
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    for (;;) {
      auto due = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t->at <= until; });
      for (auto it = due; it != timers.end(); ++it) {
        if ((*it)->at <= until && (*it)->at < (*due)->at) due = it;
      }
      if (due == timers.end()) break;
      auto timer = *due;
      timers.erase(due);
      now = timer->at;
      if (auto fire = std::move(timer->fire)) fire();
      while (!posted.empty()) {
        auto answer = std::move(posted.front());
        posted.pop_front();
        answer();
      }
    }
    now = until;
  }

  // How a call answers once it is given up: as not done (a bus call
  // cancelled in time), with what the store did (its answer was on the way),
  // or never (a store that ignores the give-up).
  enum class GiveUp { NotDone, Done, Silent };

  struct Held {
    std::string kind;
    std::function<void()> answer;
    std::shared_ptr<bool> live;
  };
  std::map<std::string, std::string> entries;
  std::deque<Held> held;
  std::size_t most_held = 0;
  std::optional<StoreError> fail;
  std::chrono::milliseconds now{0};
  std::vector<std::string> given_up;  // kinds of the calls given up, in order
  GiveUp on_give_up = GiveUp::NotDone;

 private:
  struct Timer {
    std::chrono::milliseconds at;
    std::function<void()> fire;
  };
  inline static const StoreError kGivenUp{StoreError::GivenUp, "Operation was cancelled"};
  std::vector<std::shared_ptr<Timer>> timers;
  std::deque<std::function<void()>> posted;  // answers of give-ups, for this turn

  Cancel hold(const char* kind, std::function<void()> answer, std::function<void()> not_done) {
    auto live = std::make_shared<bool>(true);
    held.push_back({kind, answer, live});
    most_held = std::max(most_held, held.size());
    return [this, live, kind, answer = std::move(answer), not_done = std::move(not_done)] {
      if (!*live) return;
      *live = false;
      given_up.push_back(kind);
      std::erase_if(held, [&](const Held& h) { return h.live == live; });
      if (on_give_up == GiveUp::NotDone) posted.push_back(not_done);
      if (on_give_up == GiveUp::Done) posted.push_back(answer);
    };
  }
};

}  // namespace ornave::testing
