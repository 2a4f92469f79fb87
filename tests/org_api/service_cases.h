// Case tables shared by the organisation and connector tests.
//
// Sent: one call and the request it must put on the wire (method, raw target,
// body bytes; "Authorization: Bearer tok", "Accept: */*", and Content-Type
// exactly when there is a body).
//
// Reply: one scripted answer and the outcome the call must settle with: a JSON
// value, or an error text in which "{url}" stands for the full address asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "org_api/command_runner.h"

namespace ornave::testing {

struct Sent {
  const char* name;
  const char* args;  // JSON text of the argument object
  const char* method;
  const char* target;               // path and query, as sent
  std::optional<const char*> body;  // none: no body at all
};

// With the family's routes installed (install_org_routes) every call also
// resolves: the fixtures the real-window tests use fit every command.
inline void expect_sent(FakeService& svc, CommandRunner& run, const Sent& c) {
  SCOPED_TRACE(std::string(c.name) + " " + c.args);
  svc.clear_requests();
  Result<Json> outcome = run(c.name, Json::parse(c.args));
  EXPECT_TRUE(outcome.ok()) << outcome.error().text;
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 1u);
  const FakeRequest& r = seen[0];
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.target, c.target);
  EXPECT_EQ(r.header("authorization"), "Bearer tok");
  EXPECT_EQ(r.header("accept"), "*/*");
  EXPECT_EQ(r.header("user-agent"), std::nullopt);
  EXPECT_EQ(r.header("accept-encoding"), std::nullopt);
  if (c.body) {
    EXPECT_EQ(r.body, *c.body);
    EXPECT_EQ(r.header("content-type"), "application/json");
  } else {
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("content-type"), std::nullopt);
  }
}

struct Outcome {
  bool ok;
  std::string text;  // JSON of the value, or the error text
};
inline Outcome value(const char* json) { return {true, json}; }
inline Outcome error(std::string text) { return {false, std::move(text)}; }

struct Reply {
  const char* label;
  FakeResponse answer;
  Outcome want;
};

inline FakeResponse raw(int status, std::string body) {
  return FakeResponse::text(status, std::move(body), "application/json");
}
inline FakeResponse fault(FakeResponse::Fault f, std::string body = "{\"ok\":true}", int status = 200) {
  FakeResponse r = raw(status, std::move(body));
  r.fault = f;
  return r;
}

// One call of a command whose route is (method, path), asked at `target`.
struct Call {
  const char* name;
  const char* args;
  const char* method;
  const char* path;
  const char* target;
};

inline void expect_outcome(const Result<Json>& got, const Outcome& want, const std::string& url) {
  if (want.ok) {
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(to_compact(*got), to_compact(Json::parse(want.text)));
  } else {
    std::string text = want.text;
    if (auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, url);
    ASSERT_FALSE(got.ok()) << to_compact(*got);
    EXPECT_EQ(got.error().text, text);
  }
}

// Every reply of the table, for every call.
inline void expect_replies(std::span<const Call> calls, std::span<const Reply> replies) {
  FakeService svc;
  CommandRunner run(svc);
  for (const Call& call : calls) {
    for (const Reply& reply : replies) {
      SCOPED_TRACE(std::string(call.name) + ": " + reply.label);
      FakeResponse answer = reply.answer;
      svc.on(call.method, call.path, [answer](const FakeRequest&) { return answer; });
      expect_outcome(run(call.name, Json::parse(call.args)), reply.want, svc.base_url() + call.target);
    }
  }
}

// Runs a call of a test with a short idle limit until its request has
// reached the service. The idle limit covers the TLS handshake too, which a
// loaded machine can stretch past it; a call that never got its request out
// says nothing about the wait for its answer, so it is made again.
inline Result<Json> run_until_asked(FakeService& svc, CommandRunner& run, std::string_view name, const Json& args) {
  for (int attempt = 0;; ++attempt) {
    svc.clear_requests();
    Result<Json> got = run(name, args);
    if (!svc.requests().empty() || attempt == 50) return got;
  }
}

// How long each call waits for its answer to begin. The service holds every
// answer back. Once a call's request has arrived, a sibling of it goes out
// through the other origin with a longer idle limit, to an answer that never
// comes; the call's own answer is let go only when the sibling has given up.
// By then a call bound by its idle limit has long ended at it, with the
// sending text, and one that may wait long (the commands in `slow`) gets the
// answer. The verdict rests on which of the two settles first, not on how
// long anything took.
inline void expect_answer_waits(std::span<const Sent> calls, std::span<const std::string_view> slow) {
  using namespace std::chrono_literals;
  constexpr auto kIdle = 200ms;
  FakeService svc;
  const std::string sibling_host = svc.other_origin_url().substr(std::string_view("https://").size());
  std::mutex held_mu;
  std::shared_future<void> held;
  svc.on_prefix("*", "/api/", [&](const FakeRequest& r) {
    FakeResponse answer = FakeResponse::json(200, {{"late", true}});
    if (r.header("host") == sibling_host) {
      answer.delay = 24h;
    } else {
      std::lock_guard lock(held_mu);
      answer.release = held;
    }
    return answer;
  });
  auto arrived = [&] {
    auto seen = svc.requests();
    return std::any_of(seen.begin(), seen.end(), [&](const FakeRequest& r) { return r.header("host") != sibling_host; });
  };
  CommandRunner run(svc);
  run.env().net_limits = {.connect = 10s, .idle = kIdle, .first_byte = 1h};
  CommandRunner sibling(svc.other_origin_url());
  sibling.env().net_limits = {.connect = 10s, .idle = 5 * kIdle, .first_byte = 5 * kIdle};
  std::vector<std::future<Result<Json>>> siblings;
  for (const Sent& c : calls) {
    SCOPED_TRACE(c.name);
    const bool waits_long = std::find(slow.begin(), slow.end(), c.name) != slow.end();
    const Json args = Json::parse(c.args);
    std::optional<Result<Json>> got;
    // The idle limit covers the TLS handshake too, which a loaded machine can
    // stretch past it; a call that never got its request out says nothing
    // about the wait for its answer, so it is made again.
    for (int attempt = 0; !got && attempt < 50; ++attempt) {
      svc.clear_requests();
      std::promise<void> let_go;
      {
        std::lock_guard lock(held_mu);
        held = let_go.get_future().share();
      }
      auto call = run.start(c.name, args);
      while (!arrived() && call.wait_for(1ms) != std::future_status::ready) {
      }
      if (!arrived()) continue;
      auto gave_up = sibling.start(c.name, args);
      while (call.wait_for(1ms) != std::future_status::ready &&
             gave_up.wait_for(0s) != std::future_status::ready) {
      }
      let_go.set_value();
      got = call.get();
      siblings.push_back(std::move(gave_up));
    }
    ASSERT_TRUE(got.has_value()) << "the request never reached the service";
    if (waits_long) {
      EXPECT_TRUE(got->ok()) << got->error().text;
    } else {
      ASSERT_FALSE(got->ok()) << to_compact(**got);
      EXPECT_EQ(got->error().text, "error sending request for url (" + svc.base_url() + c.target + ")");
    }
  }
  for (auto& s : siblings) EXPECT_FALSE(s.get().ok()) << "a sibling got an answer that never comes";
}

}  // namespace ornave::testing
