// Requests that get nowhere end: a server that takes the connection and never
// finishes the TLS handshake, one that reads the request and never answers,
// one that stops in the middle of the body. A slow but steady answer gets
// through however long it takes. Each case runs the three ways a request is
// made: the service request of the commands, a stream (media), and the
// blocking client (recorder, updater).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/net/transfer.h"
#include "net/net_fixture.h"

namespace ornave::testing {
namespace {

using namespace std::chrono_literals;

// Listens on loopback and never accepts: the kernel completes the TCP
// handshake, and the client's TLS hello is never read.
class MuteListener {
 public:
  MuteListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(a.sin_port);
  }
  ~MuteListener() { ::close(fd_); }
  MuteListener(const MuteListener&) = delete;
  MuteListener& operator=(const MuteListener&) = delete;
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

struct Outcome {
  bool settled = false;
  bool ok = false;
  std::string text;  // the failure text, or the body
};

class TimeLimits : public NetFixture {
 protected:
  TimeLimits() {
    svc.on("GET", "/api/never", [](const FakeRequest&) {
      auto r = FakeResponse::json(200, {});
      r.delay = 24h;
      return r;
    });
    svc.on("GET", "/api/stall", [](const FakeRequest&) {
      auto r = FakeResponse::text(200, std::string(64, 'x'));
      r.fault = FakeResponse::Fault::StallMidBody;
      return r;
    });
    svc.on("GET", "/api/steady", [](const FakeRequest&) {
      auto r = FakeResponse::json(200, {{"ok", true}, {"pad", std::string(60, 'x')}});
      r.trickle = 60ms;
      return r;
    });
  }

  // The same request made the three ways at once; each outcome, or unsettled
  // when it did not end within `limit`.
  std::vector<Outcome> all_ways(const std::string& address, std::chrono::seconds limit = 20s, bool slow = false) {
    std::vector<std::future<Outcome>> runs;
    runs.push_back(spawn_on(runtime.io(), [](CommandEnv& e, std::string u, bool wait_long) -> asio::awaitable<Outcome> {
      auto client = net::make_client(e);
      net::ServiceRequest req{.url = u, .slow_to_answer = wait_long};
      auto r = co_await net::request_json(client, std::move(req));
      co_return r ? Outcome{true, true, r->dump()} : Outcome{true, false, r.error().text};
    }(env, address, slow)));
    runs.push_back(spawn_on(runtime.io(), [](CommandEnv& e, std::string u, bool wait_long) -> asio::awaitable<Outcome> {
      auto client = net::make_client(e);
      std::string body;
      net::Request req{.url = u, .slow_to_answer = wait_long};
      auto r = co_await client.stream(
          std::move(req), [](const net::Response&) { return true; },
          [&body](std::string_view piece) {
            body.append(piece);
            return true;
          });
      co_return r ? Outcome{true, true, body} : Outcome{true, false, r.error().text};
    }(env, address, slow)));
    auto blocking = std::make_shared<std::promise<Outcome>>();
    runs.push_back(blocking->get_future());
    std::thread([blocking, address, slow,
                 options = net::ClientOptions{.ca_file = env.ca_file, .limits = env.net_limits}] {
      auto r = net::send_blocking(net::Request{.url = address, .slow_to_answer = slow}, options);
      blocking->set_value(r ? Outcome{true, true, r->body} : Outcome{true, false, r.error().text});
    }).detach();

    std::vector<Outcome> out;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto& f : runs) out.push_back(f.wait_until(until) == std::future_status::ready ? f.get() : Outcome{});
    return out;
  }

  static void expect_each(const std::vector<Outcome>& got, const Outcome& want) {
    const char* ways[] = {"service request", "stream", "blocking"};
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(ways[i]);
      EXPECT_TRUE(got[i].settled);
      EXPECT_EQ(got[i].ok, want.ok);
      EXPECT_EQ(got[i].text, want.text);
    }
  }
};

TEST_F(TimeLimits, AHandshakeThatNeverEndsFailsAtTheConnectLimit) {
  MuteListener mute;
  env.net_limits = {.connect = 400ms, .idle = 0ms};  // only the connect limit can end it
  const std::string address = mute.base_url() + "/api/x";
  const auto start = std::chrono::steady_clock::now();
  auto got = all_ways(address);
  const auto took = std::chrono::steady_clock::now() - start;
  expect_each(got, {true, false, "error sending request for url (" + address + ")"});
  EXPECT_GE(took, 400ms);
}

// An answer that never begins ends at the idle limit, or at the first-byte
// wait for a request slow to answer; one that stops in the middle of its
// body at the idle limit, long before that wait. "100 Continue" at once does
// not end the wait for the answer.
TEST_F(TimeLimits, AnAnswerThatStopsComingFailsAtItsLimit) {
  svc.on("GET", "/api/continue-then-never", [](const FakeRequest&) {
    auto r = FakeResponse::json(200, {});
    r.interim_first = true;
    r.delay = 24h;
    return r;
  });
  struct Row {
    const char* path;
    bool slow;
    net::TimeLimits limits;
    std::chrono::milliseconds at_least;
  };
  const Row rows[] = {
      {"/api/never", false, {.connect = 10s, .idle = 300ms, .first_byte = 1h}, 300ms},
      {"/api/never", true, {.connect = 10s, .idle = 300ms, .first_byte = 1500ms}, 1500ms},
      {"/api/continue-then-never", true, {.connect = 10s, .idle = 300ms, .first_byte = 1500ms}, 1500ms},
      {"/api/stall", true, {.connect = 10s, .idle = 600ms, .first_byte = 1h}, 600ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + (row.slow ? " slow to answer" : ""));
    env.net_limits = row.limits;
    const auto start = std::chrono::steady_clock::now();
    auto got = all_ways(url(row.path), 60s, row.slow);
    const auto took = std::chrono::steady_clock::now() - start;
    expect_each(got, {true, false, "error sending request for url (" + url(row.path) + ")"});
    EXPECT_GE(took, row.at_least);
  }
}

// A byte every 60 ms over about five seconds: more than the idle limit in
// all, and each gap far below it.
TEST_F(TimeLimits, ASlowButSteadyAnswerGetsThrough) {
  env.net_limits = {.connect = 10s, .idle = 4s};
  const auto start = std::chrono::steady_clock::now();
  auto got = all_ways(url("/api/steady"), 120s);
  expect_each(got, {true, true, R"({"ok":true,"pad":")" + std::string(60, 'x') + "\"}"});
  EXPECT_GT(std::chrono::steady_clock::now() - start, env.net_limits.idle);
  EXPECT_EQ(svc.requests_to("/api/steady").size(), 3u);
}

// Which limit is in force as a hop goes on, on a clock of the test's own:
// the first-byte wait from the moment the request has gone out until the
// answer begins, the idle limit while the body is sent and once the answer
// flows, and none while the reader holds the transfer back.
TEST(QuietLimit, FollowsTheHop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  net::detail::Transfer t;
  t.options.limits = {.connect = 30s, .idle = 2min, .first_byte = 6min};
  t.last_progress = t0;
  EXPECT_EQ(net::detail::quiet_limit(t), 2min);  // a request that asks for no long wait
  t.req.slow_to_answer = true;
  EXPECT_EQ(net::detail::quiet_limit(t), 6min);  // nothing to send: waiting for the answer
  EXPECT_FALSE(net::detail::past_idle_limit(t, t0 + 5min));
  EXPECT_TRUE(net::detail::past_idle_limit(t, t0 + 6min));

  t.req.body = std::string(1000, 'b');
  t.seen_up = 400;
  EXPECT_EQ(net::detail::quiet_limit(t), 2min);  // the body is on its way
  EXPECT_TRUE(net::detail::past_idle_limit(t, t0 + 2min));
  t.seen_up = 1000;
  EXPECT_EQ(net::detail::quiet_limit(t), 6min);  // sent: the service is at work

  t.answer_begun = true;
  EXPECT_EQ(net::detail::quiet_limit(t), 2min);  // the answer flows
  EXPECT_TRUE(net::detail::past_idle_limit(t, t0 + 2min));
  t.held = true;
  EXPECT_FALSE(net::detail::past_idle_limit(t, t0 + 1h));

  t.held = false;
  t.options.limits = {.connect = 30s, .idle = 2min, .first_byte = 1min};
  t.answer_begun = false;
  EXPECT_EQ(net::detail::quiet_limit(t), 2min);  // a shorter first-byte wait never cuts below the idle limit
  t.options.limits.idle = 0ms;
  EXPECT_FALSE(net::detail::past_idle_limit(t, t0 + 24h));  // no limit at all
}

// A transfer held back by its reader is not idle; one that waits for room
// to hold its body has a limit of its own on the hold, counted from when the
// hold began, and is past it with the decoding text's failure.
TEST(QuietLimit, AHoldPassesItsOwnLimitOnly) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{};
  struct Row {
    const char* name;
    std::chrono::milliseconds hold_limit;
    Clock::time_point held_since;
    Clock::time_point now;
    bool past;
  };
  const Row rows[] = {
      {"a stream's reader holds it for an hour", 0ms, t0, t0 + 1h, false},
      {"a body waits for room, within its limit", 2min, t0 + 1h, t0 + 1h + 2min - 1ms, false},
      {"a body waits for room, at its limit", 2min, t0 + 1h, t0 + 1h + 2min, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    net::detail::Transfer t;
    t.options.limits = {.connect = 30s, .idle = 2min};
    t.answer_begun = true;
    t.last_progress = t0;  // nothing has moved since long before the hold
    t.hold_limit = row.hold_limit;
    t.held = true;
    t.held_since = row.held_since;
    EXPECT_EQ(net::detail::past_idle_limit(t, row.now), row.past);
    // The watch looks again no later than when the hold may pass its limit.
    EXPECT_LE(net::detail::next_look(t, row.held_since), row.held_since + 2min);
    t.stalled = true;
    EXPECT_EQ(net::detail::finish_hop(t, CURLE_OPERATION_TIMEDOUT), net::detail::HopEnd::Finished);
    ASSERT_TRUE(t.error);
    if (row.hold_limit.count() > 0) {
      EXPECT_EQ(t.error->text, "error decoding response body");
      EXPECT_EQ(t.error->kind, net::FailureKind::Body);
    }
  }
}

// A reader that holds a stream back for longer than the idle limit is not a
// service that stopped answering: the transfer waits for it, reading
// nothing, and then goes on to the end.
TEST_F(TimeLimits, AStreamItsReaderHoldsBackIsNotIdle) {
  // An idle limit far above any gap in the body's flow once it goes on; the
  // hold outlasts it by half as much again.
  env.net_limits = {.connect = 10s, .idle = 3s};
  svc.on("GET", "/api/long", [](const FakeRequest&) { return FakeResponse::text(200, std::string(4 << 20, 'l')); });
  struct Held {
    std::size_t bytes = 0;
    bool held_once = false;
  };
  auto run = [](CommandEnv& e, std::string u, Held& h) -> asio::awaitable<Result<net::Response, net::HttpError>> {
    auto client = net::make_client(e);
    net::Request req{.url = u};
    const auto hold = e.net_limits.idle * 3 / 2;
    co_return co_await client.stream_paced(
        std::move(req), [](const net::Response&) { return true; },
        [&h, hold](std::string_view piece, const net::Resume& resume) {
          if (!h.held_once) {
            h.held_once = true;
            std::thread([resume, hold] {
              std::this_thread::sleep_for(hold);
              resume();
            }).detach();
            return net::Pace::Hold;
          }
          h.bytes += piece.size();
          return net::Pace::Take;
        });
  };
  Held held;
  auto r = await_on(runtime.io(), run(env, url("/api/long"), held));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(held.bytes, std::size_t{4} << 20);
}

}  // namespace
}  // namespace ornave::testing
