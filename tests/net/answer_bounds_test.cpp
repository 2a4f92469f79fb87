// What a command takes of a service answer it holds whole: an answer that
// never ends, or one far larger than any the service gives, fails in bounded
// memory; a slow answer, one that drips in or one the service thinks about
// for minutes before it begins, gets through.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "lib/net/json_rows.h"
#include "net/net_fixture.h"

namespace ornave::testing {
namespace {

using namespace std::chrono_literals;
using net::kMaxAnswerBytes;

// A JSON string of exactly `bytes` bytes, quotes included.
std::string json_text_of(std::size_t bytes) { return '"' + std::string(bytes - 2, 'j') + '"'; }

class AnswerBounds : public NetFixture {};

TEST_F(AnswerBounds, EachAnswerSettlesWithinBoundedMemory) {
  struct Row {
    const char* name;
    std::function<FakeResponse()> answer;
    net::TimeLimits limits;
    bool ok;  // else "error decoding response body"
  };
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
       true},
      {"never-ending",
       [] {
         auto r = FakeResponse::text(200, std::string(64 * 1024, '0'), "application/json");
         r.fault = FakeResponse::Fault::EndlessBody;
         return r;
       },
       {},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    svc.on("GET", "/api/answer", [&row](const FakeRequest&) { return row.answer(); });
    env.net_limits = row.limits;
    auto settled = spawn_on(runtime.io(), [](CommandEnv& e, std::string u) -> Task {
      net::ServiceRequest req{.url = u};
      co_return co_await net::fetch_json(e, std::move(req));
    }(env, url("/api/answer")));
    ASSERT_EQ(settled.wait_for(300s), std::future_status::ready);
    auto r = settled.get();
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
// too when the body never ends: the status, and no body.
TEST_F(AnswerBounds, ANeverEndingBodyBesideItsStatusIsDropped) {
  svc.on("PATCH", "/api/answer", [](const FakeRequest&) {
    auto r = FakeResponse::text(200, std::string(64 * 1024, '0'), "application/json");
    r.fault = FakeResponse::Fault::EndlessBody;
    return r;
  });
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
}

// The page waits up to 330 s for a connector set-up chat turn; no answer it
// still waits for is cut before.
TEST(AnswerWait, TheFirstByteWaitOutlastsThePagesLongestWait) { EXPECT_GT(net::TimeLimits{}.first_byte, 330s); }

}  // namespace
}  // namespace ornave::testing
