// The fake service with the sign-in endpoints, a task runtime, a clock the
// test moves by hand, and a CommandEnv that ties them together.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/fake_browser.h"
#include "fake_service/routes_auth.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "net/await.h"
#include "net/net_fixture.h"
#include "support/eventually.h"

namespace ornave::testing {

// Real time plus what the test has added. Shared with the listener threads,
// which may outlive the test that started them. It counts its reads per
// thread, so that a test can tell when a command has taken the time its wait
// starts from.
class ManualClock {
 public:
  std::function<std::chrono::steady_clock::time_point()> fn() {
    return [s = state_] {
      {
        std::lock_guard lock(s->mu);
        ++s->reads[std::this_thread::get_id()];
      }
      return std::chrono::steady_clock::now() + std::chrono::seconds(s->offset.load());
    };
  }
  void advance(std::chrono::seconds s) { state_->offset += s.count(); }
  std::uint64_t reads_on(std::thread::id t) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->reads.find(t);
    return it == state_->reads.end() ? 0 : it->second;
  }

 private:
  struct State {
    std::atomic<long long> offset{0};
    mutable std::mutex mu;
    std::map<std::thread::id, std::uint64_t> reads;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class AuthFixture : public NetFixture {
 protected:
  AuthFixture() : book(install_auth_routes(svc)) { env.now = clock.fn(); }

  Result<Json> run(Task t) { return await_on(runtime.io(), std::move(t)); }
  std::future<Result<Json>> start(Task t) { return spawn_on(runtime.io(), std::move(t)); }

  // Waits for a future for a bounded real time.
  static bool settles(std::future<Result<Json>>& f, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return f.wait_for(limit) == std::future_status::ready;
  }

  // Makes `browser` note, for each address it opens, the opening thread and
  // how often that thread had read the clock.
  void watch_opens(FakeBrowser& browser) {
    browser.on_open = [this] {
      std::lock_guard lock(opens_mu_);
      opens_.push_back({std::this_thread::get_id(), clock.reads_on(std::this_thread::get_id())});
    };
  }
  // True once each of the first `n` opened attempts has taken the time its
  // wait starts from. A command reads the clock on the opening thread right
  // after its browser has opened, before anything else runs there, so that
  // thread's next read is the wait's start.
  bool waits_started(std::size_t n) {
    return eventually(
        [&] {
          std::lock_guard lock(opens_mu_);
          if (opens_.size() < n) return false;
          for (std::size_t i = 0; i < n; ++i) {
            if (clock.reads_on(opens_[i].thread) <= opens_[i].reads) return false;
          }
          return true;
        },
        std::chrono::seconds(60));
  }

  std::shared_ptr<AuthBook> book;
  ManualClock clock;

 private:
  struct Open {
    std::thread::id thread;
    std::uint64_t reads;
  };
  std::mutex opens_mu_;
  std::vector<Open> opens_;
};

}  // namespace ornave::testing
