// Decides whether a call gave up on an answer at its own limit, or waited on,
// without timing anything: the service holds the call's answer back, and
// once the call's request has arrived a sibling goes out through the other
// origin, with a limit several times the call's, to an answer that never
// comes. The call's answer is let go only when the sibling has given up (or
// the call has settled): a call bound by its limit has ended at it by then,
// and one that may wait longer gets the answer.
//
//   HeldAnswer held(svc);
//   svc.on("GET", "/x", [&](const FakeRequest& r) { return held.hold(r, FakeResponse::json(200, {})); });
//   auto race = held.race([&] { return call(); }, [&] { return sibling(); });
//   // race.call: the call's outcome; race.sibling: the sibling's, once it settles
#pragma once

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fake_service/fake_service.h"

namespace ornave::testing {

class HeldAnswer {
 public:
  explicit HeldAnswer(FakeService& svc)
      : svc_(svc), sibling_host_(svc.other_origin_url().substr(std::string_view("https://").size())) {}

  // The answer to give a request: the sibling's never comes, the call's
  // waits until it is let go.
  FakeResponse hold(const FakeRequest& r, FakeResponse answer) {
    if (r.header("host") == sibling_host_) {
      answer.delay = std::chrono::hours(24);
    } else {
      std::lock_guard lock(mu_);
      answer.release = held_;
    }
    return answer;
  }

  template <class CallFuture, class SiblingFuture>
  struct Race {
    // None when the call's request never reached the service.
    std::optional<decltype(std::declval<CallFuture>().get())> call;
    std::optional<SiblingFuture> sibling;
  };

  // Makes the call (start_call() gives its future) and, once its request has
  // arrived, the sibling (start_sibling()). A limit that covers the TLS
  // handshake too may end a call on a loaded machine before its request goes
  // out; such a call says nothing about the wait for its answer, so it is
  // made again.
  template <class StartCall, class StartSibling>
  auto race(StartCall start_call, StartSibling start_sibling) {
    using namespace std::chrono_literals;
    Race<decltype(start_call()), decltype(start_sibling())> out;
    for (int attempt = 0; !out.call && attempt < 50; ++attempt) {
      svc_.clear_requests();
      std::promise<void> let_go;
      {
        std::lock_guard lock(mu_);
        held_ = let_go.get_future().share();
      }
      auto call = start_call();
      while (!arrived() && call.wait_for(1ms) != std::future_status::ready) {
      }
      if (!arrived()) continue;
      out.sibling = start_sibling();
      while (call.wait_for(1ms) != std::future_status::ready &&
             out.sibling->wait_for(0s) != std::future_status::ready) {
      }
      let_go.set_value();
      out.call = call.get();
    }
    return out;
  }

 private:
  bool arrived() const {
    auto seen = svc_.requests();
    return std::any_of(seen.begin(), seen.end(),
                       [&](const FakeRequest& r) { return r.header("host") != sibling_host_; });
  }

  FakeService& svc_;
  const std::string sibling_host_;
  std::mutex mu_;
  std::shared_future<void> held_;
};

}  // namespace ornave::testing
