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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "fake_service/held_answer.h"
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

// How long each call waits for its answer to begin: with every answer held
// back (HeldAnswer), the commands named in `slow` outwait a sibling with five
// times their idle limit and get their answer, and every other call has
// failed at its idle limit, with the sending text, before the sibling gave up.
inline void expect_answer_waits(std::span<const Sent> calls, std::span<const std::string_view> slow) {
  using namespace std::chrono_literals;
  constexpr auto kIdle = 200ms;
  FakeService svc;
  HeldAnswer held(svc);
  svc.on_prefix("*", "/api/", [&](const FakeRequest& r) {
    return held.hold(r, FakeResponse::json(200, {{"late", true}}));
  });
  CommandRunner run(svc);
  run.env().net_limits = {.connect = 10s, .idle = kIdle, .first_byte = 1h};
  CommandRunner sibling(svc.other_origin_url());
  sibling.env().net_limits = {.connect = 10s, .idle = 5 * kIdle, .first_byte = 5 * kIdle};
  std::vector<std::future<Result<Json>>> siblings;
  for (const Sent& c : calls) {
    SCOPED_TRACE(c.name);
    const bool waits_long = std::find(slow.begin(), slow.end(), c.name) != slow.end();
    const Json args = Json::parse(c.args);
    auto race = held.race([&] { return run.start(c.name, args); }, [&] { return sibling.start(c.name, args); });
    ASSERT_TRUE(race.call.has_value()) << "the request never reached the service";
    siblings.push_back(std::move(*race.sibling));
    if (waits_long) {
      EXPECT_TRUE(race.call->ok()) << race.call->error().text;
    } else {
      ASSERT_FALSE(race.call->ok()) << to_compact(**race.call);
      EXPECT_EQ(race.call->error().text, "error sending request for url (" + svc.base_url() + c.target + ")");
    }
  }
  for (auto& s : siblings) EXPECT_FALSE(s.get().ok()) << "a sibling got an answer that never comes";
}

}  // namespace ornave::testing
