// A credential store that answers only when the test lets it, as a keyring
// daemon that is slow to answer, or never answers, would. What a call reads
// or changes is decided when it answers, not when it starts. Its timers run
// on a clock the test moves by hand; a call given up leaves the store's hold
// and is noted in `given_up`.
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
    return hold("read", [this, key = service + "/" + account, done = std::move(done)] {
      if (fail) return done(*fail);
      auto it = entries.find(key);
      done(it == entries.end() ? std::nullopt : std::optional<std::string>(it->second));
    });
  }
  Cancel write(const std::string& service, const std::string& account, const std::string& secret, Done done) override {
    return hold("write", [this, key = service + "/" + account, secret, done = std::move(done)] {
      if (fail) return done(*fail);
      entries[key] = secret;
      done(Unit{});
    });
  }
  Cancel remove(const std::string& service, const std::string& account, Done done) override {
    return hold("remove", [this, key = service + "/" + account, done = std::move(done)] {
      if (fail) return done(*fail);
      entries.erase(key);
      done(Unit{});
    });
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
    }
    now = until;
  }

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

 private:
  struct Timer {
    std::chrono::milliseconds at;
    std::function<void()> fire;
  };
  std::vector<std::shared_ptr<Timer>> timers;

  Cancel hold(const char* kind, std::function<void()> answer) {
    auto live = std::make_shared<bool>(true);
    held.push_back({kind, std::move(answer), live});
    most_held = std::max(most_held, held.size());
    return [this, live, kind] {
      if (!*live) return;
      *live = false;
      given_up.push_back(kind);
      std::erase_if(held, [&](const Held& h) { return h.live == live; });
    };
  }
};

}  // namespace ornave::testing
