// The fake service with the sign-in endpoints, a task runtime, a clock the
// test moves by hand, and a CommandEnv that ties them together.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "auth/fake_browser.h"
#include "fake_service/routes_auth.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "net/await.h"
#include "net/net_fixture.h"

namespace ornave::testing {

// Real time plus what the test has added. Shared with the listener threads,
// which may outlive the test that started them.
class ManualClock {
 public:
  std::function<std::chrono::steady_clock::time_point()> fn() {
    return [o = offset_] { return std::chrono::steady_clock::now() + std::chrono::seconds(o->load()); };
  }
  void advance(std::chrono::seconds s) { *offset_ += s.count(); }

 private:
  std::shared_ptr<std::atomic<long long>> offset_ = std::make_shared<std::atomic<long long>>(0);
};

class AuthFixture : public NetFixture {
 protected:
  AuthFixture() : book(install_auth_routes(svc)) { env.now = clock.fn(); }

  Result<Json> run(Task t) { return await_on(runtime.io(), std::move(t)); }
  std::future<Result<Json>> start(Task t) { return spawn_on(runtime.io(), std::move(t)); }

  // Waits for a future for a bounded real time.
  static bool settles(std::future<Result<Json>>& f, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return f.wait_for(limit) == std::future_status::ready;
  }

  std::shared_ptr<AuthBook> book;
  ManualClock clock;
};

}  // namespace ornave::testing
