// What a command takes of a service answer it holds whole: an answer that
// never ends, or one far larger than any the service gives, fails in bounded
// memory; a slow answer, one that drips in or one the service thinks about
// for minutes before it begins, gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "lib/net/json_rows.h"
#include "net/net_fixture.h"
#include "net/peak_heap.h"
#include "support/eventually.h"

namespace ornave::testing {
namespace {

using namespace std::chrono_literals;
using net::kMaxAnswerBytes;

// A JSON string of exactly `bytes` bytes, quotes included.
std::string json_text_of(std::size_t bytes) { return '"' + std::string(bytes - 2, 'j') + '"'; }

// `[{},{},…]` of exactly `bytes` bytes (one more than a multiple of three):
// the answer whose parsed value costs the most per byte.
std::string dense_json_of(std::size_t bytes) {
  std::string text = "[";
  text.reserve(bytes);
  while (text.size() + 3 < bytes) text += "{},";
  text += "{}]";
  return text;
}

// What a client may have let the service send past a bound before it stopped
// reading: the connection's socket buffers and the TLS records in flight.
constexpr std::size_t kInFlightSlack = std::size_t{32} << 20;

class AnswerBounds : public NetFixture {};

TEST_F(AnswerBounds, EachAnswerSettlesWithinBoundedMemory) {
  struct Row {
    const char* name;
    std::function<FakeResponse()> answer;
    net::TimeLimits limits;
    bool ok;  // else "error decoding response body"
    bool slow_to_answer = false;
    // The most bytes the service may get out before the client stops
    // reading, and the most the heap may grow meanwhile; zero: not checked.
    std::size_t max_sent = 0;
    std::size_t max_growth = 0;
  };
  const std::string dense = dense_json_of(kMaxAnswerBytes);
  const std::vector<Row> rows = {
      {"one byte past the bound", [] { return FakeResponse::text(200, json_text_of(kMaxAnswerBytes + 1)); }, {}, false},
      // A byte every 20 ms, the whole answer taking well over a second: the
      // answer keeps moving, and the idle limit is far above each gap.
      {"drip",
       [] {
         auto r = FakeResponse::json(200, {{"pad", std::string(60, 'd')}});
         r.trickle = 20ms;
         return r;
       },
       {.connect = 30s, .idle = 10s},
       true},
      // The service works on the request for several idle limits before the
      // answer begins, within the wait for its first byte.
      {"slow first byte",
       [] {
         auto r = FakeResponse::json(200, {{"late", true}});
         r.delay = 3s;
         return r;
       },
       {.connect = 30s, .idle = 300ms, .first_byte = 60s},
       true,
       true},
      // A "100 Continue" at once says nothing of when the answer comes: the
      // wait for it goes on.
      {"interim answer, then a slow one",
       [] {
         auto r = FakeResponse::json(200, {{"late", true}});
         r.interim_first = true;
         r.delay = 3s;
         return r;
       },
       {.connect = 30s, .idle = 300ms, .first_byte = 60s},
       true,
       true},
      {"never-ending",
       [] {
         auto r = FakeResponse::text(200, std::string(64 * 1024, '0'), "application/json");
         r.fault = FakeResponse::Fault::EndlessBody;
         return r;
       },
       {},
       false,
       false,
       kMaxAnswerBytes + kInFlightSlack},
      {"a redirect whose body never ends",
       [] {
         auto r = FakeResponse::redirect(302, "/api/elsewhere");
         r.body = std::string(64 * 1024, 'r');
         r.fault = FakeResponse::Fault::EndlessBody;
         return r;
       },
       {},
       false,
       false,
       kMaxAnswerBytes + kInFlightSlack},
      // Taken whole, it would be parsed into some thirty times its size.
      {"dense JSON at the bound",
       [&dense] { return FakeResponse::text(200, dense, "application/json"); },
       {},
       false,
       false,
       0,
       std::size_t{256} << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeResponse answer = row.answer();
    svc.on("GET", "/api/answer", [answer](const FakeRequest&) { return answer; });
    env.net_limits = row.limits;
    const std::size_t sent_before = svc.bytes_sent();
    PeakHeap peak;
    auto settled = spawn_on(runtime.io(), [](CommandEnv& e, std::string u, bool slow) -> Task {
      net::ServiceRequest req{.url = u, .slow_to_answer = slow};
      co_return co_await net::fetch_json(e, std::move(req));
    }(env, url("/api/answer"), row.slow_to_answer));
    ASSERT_EQ(settled.wait_for(300s), std::future_status::ready);
    auto r = settled.get();
    const std::size_t growth = peak.growth();
    if (row.max_sent > 0) {
      EXPECT_LE(svc.bytes_sent() - sent_before, row.max_sent);
    }
    if (row.max_growth > 0) {
      EXPECT_LE(growth, row.max_growth);
    }
    if (row.ok) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      EXPECT_EQ(r ? std::string("an answer") : r.error().text, "error decoding response body");
    }
  }
}

// The bound's edge, on a small bound: a body of exactly that many bytes is
// taken, one byte more is not, held whole or streamed.
TEST_F(AnswerBounds, ABodyUpToTheBoundIsTakenAndNoMore) {
  constexpr std::size_t kBound = 1000;
  for (std::size_t size : {kBound, kBound + 1}) {
    SCOPED_TRACE(size);
    svc.on("GET", "/api/answer", [size](const FakeRequest&) { return FakeResponse::text(200, json_text_of(size)); });
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "held");
      auto r = await_on(runtime.io(),
                        [](CommandEnv& e, std::string u, bool stream) -> asio::awaitable<std::pair<bool, std::string>> {
                          auto client = net::make_client(e);
                          net::Request req{.url = u, .max_body = kBound};
                          std::size_t bytes = 0;
                          Result<net::Response, net::HttpError> got = net::HttpError{};
                          if (stream) {
                            got = co_await client.stream(
                                std::move(req), [](const net::Response&) { return true; },
                                [&bytes](std::string_view piece) {
                                  bytes += piece.size();
                                  return true;
                                });
                          } else {
                            got = co_await client.send(std::move(req));
                          }
                          if (!got) co_return std::pair{false, got.error().text};
                          co_return std::pair{true, std::to_string(stream ? bytes : got->body.size())};
                        }(env, url("/api/answer"), streamed));
      if (size <= kBound) {
        EXPECT_EQ(r, std::pair(true, std::to_string(size)));
      } else {
        EXPECT_EQ(r, std::pair(false, std::string("error decoding response body")));
      }
    }
  }
}

// A command that keeps the status when the body cannot be read keeps it
// too when the body never ends: the status, and no body, the body read no
// further than the bound (a client without one would read until the service
// gave up, and hold it all).
TEST_F(AnswerBounds, ANeverEndingBodyBesideItsStatusIsDropped) {
  svc.on("PATCH", "/api/answer", [](const FakeRequest&) {
    auto r = FakeResponse::text(200, std::string(64 * 1024, '0'), "application/json");
    r.fault = FakeResponse::Fault::EndlessBody;
    return r;
  });
  const std::size_t sent_before = svc.bytes_sent();
  PeakHeap peak;
  auto settled = spawn_on(runtime.io(),
                          [](CommandEnv& e, std::string u) -> asio::awaitable<Result<net::StatusAndBody>> {
                            net::ServiceRequest req{.method = "PATCH", .url = u};
                            co_return co_await net::fetch_status_and_body(e, std::move(req));
                          }(env, url("/api/answer")));
  ASSERT_EQ(settled.wait_for(300s), std::future_status::ready);
  auto r = settled.get();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_LE(svc.bytes_sent() - sent_before, kMaxAnswerBytes + kInFlightSlack);
  EXPECT_LE(peak.growth(), kMaxAnswerBytes * 2 + kInFlightSlack);
}

// A failed status is rejected at its head: a body that never ends behind it
// is never read, and the call fails with the status text, not the body's.
TEST_F(AnswerBounds, AFailedStatusIsRejectedWithoutItsBody) {
  svc.on("GET", "/api/answer", [](const FakeRequest&) {
    auto r = FakeResponse::text(500, std::string(64 * 1024, '0'), "application/json");
    r.fault = FakeResponse::Fault::EndlessBody;
    return r;
  });
  const std::size_t sent_before = svc.bytes_sent();
  net::ServiceRequest req{.url = url("/api/answer")};
  auto r = json(std::move(req));
  EXPECT_EQ(r ? std::string("an answer") : r.error().text,
            "HTTP status server error (500 Internal Server Error) for url (" + url("/api/answer") + ")");
  EXPECT_LE(svc.bytes_sent() - sent_before, kInFlightSlack);
}

// Redirect bodies count toward the bound, also for a stream that goes
// without one of its own; a held body always has one.
TEST_F(AnswerBounds, RedirectBodiesCountTowardTheBound) {
  svc.on("GET", "/api/hop", [](const FakeRequest&) {
    auto r = FakeResponse::redirect(302, "/api/answer");
    r.body = std::string(600, 'r');
    return r;
  });
  svc.on("GET", "/api/answer", [](const FakeRequest&) { return FakeResponse::text(200, std::string(600, 'a')); });
  svc.on("GET", "/api/endless-hop", [](const FakeRequest&) {
    auto r = FakeResponse::redirect(302, "/api/answer");
    r.body = std::string(64 * 1024, 'r');
    r.fault = FakeResponse::Fault::EndlessBody;
    return r;
  });
  struct Row {
    const char* name;
    const char* path;
    std::size_t max_body;
    bool streamed;
    std::string want;  // the body's size, or the failure text
  };
  const Row rows[] = {
      {"both bodies within the bound", "/api/hop", 1200, false, "600"},
      {"the two past it, each within", "/api/hop", 1000, false, "error decoding response body"},
      {"an endless redirect body, stream without a bound", "/api/endless-hop", net::kStreamedWithoutBound, true,
       "error decoding response body"},
      {"held without a bound", "/api/answer", net::kStreamedWithoutBound, false, "builder error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t sent_before = svc.bytes_sent();
    auto r = await_on(runtime.io(),
                      [](CommandEnv& e, std::string u, std::size_t bound, bool stream) -> asio::awaitable<std::string> {
                        auto client = net::make_client(e);
                        net::Request req{.url = u, .max_body = bound};
                        std::size_t bytes = 0;
                        Result<net::Response, net::HttpError> got = net::HttpError{};
                        if (stream) {
                          got = co_await client.stream(std::move(req), nullptr, [&bytes](std::string_view piece) {
                            bytes += piece.size();
                            return true;
                          });
                        } else {
                          got = co_await client.send(std::move(req));
                        }
                        if (!got) co_return got.error().text;
                        co_return std::to_string(stream ? bytes : got->body.size());
                      }(env, url(row.path), row.max_body, row.streamed));
    EXPECT_EQ(r, row.want);
    EXPECT_LE(svc.bytes_sent() - sent_before, net::kDefaultMaxBody + kInFlightSlack);
  }
}

// Sixteen of the costliest answers at once stay far from exhausting the
// machine: each bounded in bytes and in what its parse may cost.
TEST_F(AnswerBounds, SixteenDenseAnswersAtOnceStayWithinBoundedMemory) {
  const std::string dense = dense_json_of(kMaxAnswerBytes);
  svc.on("GET", "/api/answer", [&dense](const FakeRequest&) { return FakeResponse::text(200, dense); });
  PeakHeap peak;
  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(spawn_on(runtime.io(), [](CommandEnv& e, std::string u) -> Task {
      net::ServiceRequest req{.url = u};
      co_return co_await net::fetch_json(e, std::move(req));
    }(env, url("/api/answer"))));
  }
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(300s), std::future_status::ready);
    auto r = call.get();
    EXPECT_EQ(r ? std::string("an answer") : r.error().text, "error decoding response body");
  }
  // The service's own copies of the answers are part of what is measured.
  EXPECT_LT(peak.growth(), std::size_t{2} << 30);
}

// The bodies held whole share one budget: with it full (and the one body
// that may pass it held too), another call waits for room; it fails with the
// decoding text when none comes within its idle limit, and goes on as soon as
// a held body is freed.
TEST_F(AnswerBounds, ACallBeyondTheAnswerBudgetWaitsForRoom) {
  constexpr std::size_t kBudget = std::size_t{1} << 20;
  constexpr std::size_t kAnswer = 2 * kBudget;
  SmallAnswerBudget budget(kBudget);
  svc.on("GET", "/api/big", [](const FakeRequest&) { return FakeResponse::text(200, std::string(kAnswer, 'x')); });
  auto filling = send(net::Request{.url = url("/api/big")});
  ASSERT_TRUE(filling) << filling.error().text;
  std::optional<net::Response> full = std::move(filling).value();

  // A short idle limit also covers the handshake and the wait for the
  // answer: a call that failed before its answer came is made again.
  env.net_limits.idle = 1s;
  const std::string not_answered = "error sending request for url (" + url("/api/big") + ")";
  Result<net::Response, net::HttpError> refused = net::HttpError{};
  for (int attempt = 0; attempt < 50; ++attempt) {
    refused = send(net::Request{.url = url("/api/big")});
    if (refused || refused.error().text != not_answered) break;
  }
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "error decoding response body");
  EXPECT_TRUE(eventually([] { return net::AnswerBudget::process().waiting() == 0; }));  // it gave its place up

  env.net_limits.idle = 10min;
  auto waiting = spawn_on(runtime.io(),
                          [](CommandEnv& e, std::string u) -> asio::awaitable<Result<net::Response, net::HttpError>> {
                            auto client = net::make_client(e);
                            net::Request req{.url = u};
                            co_return co_await client.send(std::move(req));
                          }(env, url("/api/big")));
  ASSERT_TRUE(eventually([] { return net::AnswerBudget::process().waiting() == 1; }));
  full.reset();
  auto got = waiting.get();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body.size(), kAnswer);
}

// A call that waits for room goes on when room comes, whatever it had of its
// answer when it began to wait: all of it (a small answer whose transfer has
// nothing more to read), or a piece of a body near its bound, which counts
// toward the bound once however often it is offered.
TEST_F(AnswerBounds, AHeldCallGoesOnWhenRoomComes) {
  constexpr std::size_t kBound = std::size_t{256} << 10;
  constexpr std::size_t kBudget = std::size_t{1} << 20;
  struct Row {
    const char* name;
    std::size_t body;
    std::string want;  // the body's size, or the failure
  };
  const Row rows[] = {
      {"a small answer, all of it in", 400, "400"},
      {"a body 1 KiB under its bound", kBound - 1024, std::to_string(kBound - 1024)},
      {"a body 8 KiB under its bound", kBound - 8192, std::to_string(kBound - 8192)},
      {"a body at its bound", kBound, std::to_string(kBound)},
      {"a body a byte past its bound", kBound + 1, "error decoding response body"},
  };
  SmallAnswerBudget budget(kBudget);
  env.net_limits.idle = 10min;
  svc.on("GET", "/api/big", [](const FakeRequest&) { return FakeResponse::text(200, std::string(2 * kBudget, 'b')); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    svc.on("GET", "/api/answer",
           [&row](const FakeRequest&) { return FakeResponse::text(200, std::string(row.body, 'a')); });
    // Past the budget: the one body that may be, which every other waits for.
    auto filling = send(net::Request{.url = url("/api/big")});
    ASSERT_TRUE(filling) << filling.error().text;
    std::optional<net::Response> full = std::move(filling).value();
    auto held = spawn_on(runtime.io(), [](CommandEnv& e, std::string u) -> asio::awaitable<std::string> {
      auto client = net::make_client(e);
      net::Request req{.url = u, .max_body = kBound};
      auto got = co_await client.send(std::move(req));
      co_return got ? std::to_string(got->body.size()) : got.error().text;
    }(env, url("/api/answer")));
    ASSERT_TRUE(eventually([] { return net::AnswerBudget::process().waiting() == 1; }));
    full.reset();
    // A guard against a hang only: the call goes on as soon as the room is given back.
    ASSERT_EQ(held.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(held.get(), row.want);
  }
}

// Many calls over a budget of a few MiB: large answers that dribble in hold
// it while small ones wait for room, and more come meanwhile. Every call
// settles once, with its whole answer, and the budget is whole after.
TEST_F(AnswerBounds, ManyCallsOverASmallBudgetEachSettleOnceWithTheirAnswers) {
  constexpr std::size_t kBudget = std::size_t{4} << 20;
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  SmallAnswerBudget budget(kBudget);
  env.net_limits.idle = 10min;  // a guard against a hang only
  FakeResponse large = FakeResponse::text(200, std::string(kLarge, 'l'));
  large.trickle = 5ms;
  large.trickle_bytes = 32 * 1024;
  svc.on("GET", "/api/large", [large](const FakeRequest&) { return large; });
  const std::string account = R"({"id":"u1","name":")" + std::string(360, 'n') + R"("})";
  svc.on("GET", "/api/account", [account](const FakeRequest&) { return FakeResponse::text(200, account); });

  struct Call {
    std::string path;
    std::size_t want;
  };
  std::vector<Call> calls;
  for (int i = 0; i < 17; ++i) calls.push_back({"/api/large", kLarge});
  for (int i = 0; i < 5; ++i) calls.push_back({"/api/account", account.size()});
  for (int i = 0; i < 40; ++i)
    calls.push_back(i % 4 == 0 ? Call{"/api/large", kLarge} : Call{"/api/account", account.size()});
  std::vector<std::atomic<int>> settled(calls.size());
  std::vector<std::future<std::string>> got;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    got.push_back(spawn_on(runtime.io(),
                           [](CommandEnv& e, std::string u, std::atomic<int>& once) -> asio::awaitable<std::string> {
                             auto client = net::make_client(e);
                             net::Request req{.url = u};
                             auto r = co_await client.send(std::move(req));
                             ++once;
                             co_return r ? std::to_string(r->body.size()) : r.error().text;
                           }(env, url(calls[i].path), settled[i])));
    // The small ones come while the large ones hold the budget.
    if (i == 17) {
      EXPECT_TRUE(eventually([] { return net::AnswerBudget::process().waiting() > 0; }));
    }
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i) + " to " + calls[i].path);
    ASSERT_EQ(got[i].wait_for(120s), std::future_status::ready);
    EXPECT_EQ(got[i].get(), std::to_string(calls[i].want));
  }
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(settled[i].load(), 1) << "call " << i;
  EXPECT_EQ(net::AnswerBudget::process().waiting(), 0u);
  // A call's answer, and its share, go when its frame ends, which may be just
  // after its future has the answer.
  EXPECT_TRUE(eventually([] { return net::AnswerBudget::process().used() == 0; }));
  net::BodyShare whole;
  ASSERT_TRUE(net::AnswerBudget::process().take(whole, kBudget, [] {}));
  EXPECT_FALSE(whole.past_budget);
}

// The page waits up to 330 s for a connector set-up chat turn; no answer it
// still waits for is cut before.
TEST(AnswerWait, TheFirstByteWaitOutlastsThePagesLongestWait) { EXPECT_GT(net::TimeLimits{}.first_byte, 330s); }

}  // namespace
}  // namespace ornave::testing
