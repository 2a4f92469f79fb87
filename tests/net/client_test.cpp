// The client itself: proxies from the environment, many slow requests on a
// single worker thread, connection reuse within one client only, clients
// driven beside one another, streaming, and the blocking form.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "lib/net/proxy.h"
#include "net/connect_proxy.h"
#include "net/net_fixture.h"
#include "support/descriptors.h"
#include "support/eventually.h"

namespace ornave::testing {
namespace {

using net::ServiceRequest;
using namespace std::chrono_literals;

class Client : public NetFixture {
 protected:
  void SetUp() override {
    svc.on_prefix("*", "/api/", [](const FakeRequest& r) { return FakeResponse::json(200, {{"path", r.path}}); });
  }

  // `calls` calls at once, each with a client of its own, as commands make
  // them; the number that got a JSON answer.
  int concurrent_calls(const std::string& u, int calls) {
    std::latch done(calls);
    std::atomic<int> ok{0};
    for (int i = 0; i < calls; ++i) {
      asio::co_spawn(
          env.runtime->io(),
          [](CommandEnv& e, std::string target, std::latch& l, std::atomic<int>& n) -> asio::awaitable<void> {
            auto client = net::make_client(e);
            ServiceRequest req{.url = target};
            auto r = co_await net::request_json(client, std::move(req));
            if (r) ++n;
            l.count_down();
          }(env, u, done, ok),
          asio::detached);
    }
    done.wait();
    return ok.load();
  }
};

TEST(ProxyChoice, NamesInUpperAndLowerCase) {
  EnvGuard g;
  for (const char* k :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    g.set(k, std::nullopt);
  }
  EXPECT_EQ(net::detail::proxy_from_environment("https").proxy, "");
  g.set("HTTP_PROXY", "http://upper:1");  // libcurl would not read this one
  EXPECT_EQ(net::detail::proxy_from_environment("http").proxy, "http://upper:1");
  EXPECT_EQ(net::detail::proxy_from_environment("https").proxy, "");
  g.set("http_proxy", "http://lower:1");
  EXPECT_EQ(net::detail::proxy_from_environment("http").proxy, "http://upper:1");
  g.set("all_proxy", "http://all:1");
  EXPECT_EQ(net::detail::proxy_from_environment("https").proxy, "http://all:1");
  g.set("https_proxy", "http://secure:1");
  EXPECT_EQ(net::detail::proxy_from_environment("https").proxy, "http://secure:1");
  g.set("HTTPS_PROXY", "");  // empty counts as unset
  EXPECT_EQ(net::detail::proxy_from_environment("https").proxy, "http://secure:1");
  g.set("no_proxy", "example.org");
  EXPECT_EQ(net::detail::proxy_from_environment("https").no_proxy, "example.org");
  g.set("NO_PROXY", "*");
  EXPECT_EQ(net::detail::proxy_from_environment("https").no_proxy, "*");
}

TEST_F(Client, GoesThroughAProxyNamedInTheEnvironment) {
  ConnectProxy proxy;
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(svc.port()) + " HTTP/1.1";
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    EnvGuard g;
    g.set(name, proxy.url());
    auto before = proxy.requests().size();
    auto r = json(ServiceRequest{.url = url("/api/me"), .jwt = "t"});
    ASSERT_TRUE(r) << name << ": " << r.error().text;
    auto lines = proxy.requests();
    ASSERT_EQ(lines.size(), before + 1) << name;
    EXPECT_EQ(lines.back(), tunnel) << name;
  }
  // The proxy only sees the tunnel, never the token.
  EXPECT_EQ(svc.requests().back().header("authorization"), "Bearer t");
}

TEST_F(Client, NoProxyExemptsAHost) {
  ConnectProxy proxy;
  EnvGuard g;
  g.set("HTTPS_PROXY", proxy.url());
  g.set("NO_PROXY", "127.0.0.1");
  ASSERT_TRUE(json(ServiceRequest{.url = url("/api/me")}));
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(Client, AProxyThatIsDownIsASendFailure) {
  unsigned short dead;
  {
    FakeService gone;
    dead = gone.port();
  }
  EnvGuard g;
  g.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(dead));
  auto r = json(ServiceRequest{.url = url("/api/me")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + url("/api/me") + ")");
}

TEST_F(Client, ManySlowAnswersShareOneWorkerThread) {
  TaskRuntime one{1, 1};
  env.runtime = &one;
  svc.on("GET", "/api/slow", [](const FakeRequest&) {
    auto r = FakeResponse::json(200, {{"slow", true}});
    r.delay = 3s;
    return r;
  });
  constexpr int kCalls = 60;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(concurrent_calls(url("/api/slow"), kCalls), kCalls);
  auto took = std::chrono::steady_clock::now() - start;
  // Had a call held the one worker while waiting, they would have gone one
  // by one (kCalls * 3 s) and the service would never have held two at once.
  EXPECT_GE(svc.max_in_flight(), kCalls / 4);
  EXPECT_LT(took, 60s);
}

TEST_F(Client, OneClientReusesItsConnection) {
  auto n = await_on(runtime.io(), [](CommandEnv& e, std::string base) -> asio::awaitable<int> {
    auto client = net::make_client(e);
    int ok = 0;
    for (int i = 0; i < 3; ++i) {
      ServiceRequest req{.url = base + "/api/me"};
      auto r = co_await net::request_json(client, std::move(req));
      ok += r ? 1 : 0;
    }
    co_return ok;
  }(env, svc.base_url()));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(svc.connections(), 1u);
}

// The clients of all calls share the transfer drivers, yet no connection
// passes from one client to another: every call, one after the other or
// many at once, and the long-lived media-style client beside them, opens
// connections of its own.
TEST_F(Client, NoConnectionPassesFromOneClientToAnother) {
  auto kept = std::make_unique<net::Client>(runtime.io(), net::ClientOptions{.ca_file = env.ca_file});
  auto one = [](net::Client& c, std::string u) -> asio::awaitable<bool> {
    net::Request req{.url = u};
    auto r = co_await c.send(std::move(req));
    co_return r && r->status == 200;
  };
  EXPECT_TRUE(await_on(runtime.io(), one(*kept, url("/api/me"))));
  EXPECT_EQ(svc.connections(), 1u);
  constexpr int kCalls = 20;
  for (int round = 0; round < 2; ++round) EXPECT_EQ(concurrent_calls(url("/api/me"), kCalls), kCalls);
  EXPECT_EQ(svc.connections(), 1u + 2 * kCalls);
  EXPECT_TRUE(await_on(runtime.io(), one(*kept, url("/api/me"))));
  EXPECT_EQ(svc.connections(), 1u + 2 * kCalls);  // its own connection again
  kept.reset();
}

// A transfer driver kept busy by one client (here a reader that takes its
// time over a piece) does not hold up the requests of clients made
// meanwhile: those are driven beside it, on another worker.
TEST_F(Client, ARequestIsNotHeldUpByAnotherClientsBusyTransfer) {
  svc.on("GET", "/api/big", [](const FakeRequest&) { return FakeResponse::text(200, std::string(1 << 20, 'z')); });
  std::promise<void> reading;
  std::promise<void> other_done;
  std::shared_future<void> other = other_done.get_future().share();
  auto busy = spawn_on(runtime.io(),
                       [](CommandEnv& e, std::string u, std::promise<void>& in_reader,
                          std::shared_future<void> beside) -> asio::awaitable<std::pair<bool, bool>> {
                         auto client = net::make_client(e);
                         bool first = true, answered_meanwhile = false;
                         net::Request req{.url = u};
                         auto r = co_await client.stream(
                             std::move(req), [](const net::Response&) { return true; },
                             [&](std::string_view) {
                               if (std::exchange(first, false)) {
                                 in_reader.set_value();
                                 answered_meanwhile = beside.wait_for(10s) == std::future_status::ready;
                               }
                               return true;
                             });
                         co_return std::pair{r && r->status == 200, answered_meanwhile};
                       }(env, url("/api/big"), reading, other));
  reading.get_future().wait();
  // The one worker so far is inside the reader; a second starts once the
  // context has waited on it for a moment.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       runtime.worker_count() < 2 && std::chrono::steady_clock::now() < until;) {
    (void)runtime.io();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(runtime.worker_count(), 2u);
  auto r = json(ServiceRequest{.url = url("/api/me")});
  other_done.set_value();
  EXPECT_TRUE(r) << r.error().text;
  auto [streamed, answered_meanwhile] = busy.get();
  EXPECT_TRUE(streamed);
  EXPECT_TRUE(answered_meanwhile);
}

// Many calls at once, spread over the transfer drivers and their workers,
// each with its own outcome: every one is settled once and gets its own
// answer. Then calls still waiting when the runtime goes away are dropped
// with their drivers, none settled after the fact.
TEST_F(Client, ManyCallsOfEveryKindAtOnceEachSettleOnceWithTheirOwnOutcome) {
  svc.on("GET", "/api/big", [](const FakeRequest&) { return FakeResponse::text(200, std::string(1 << 16, 'z')); });
  svc.on("GET", "/api/hop", [](const FakeRequest&) { return FakeResponse::redirect(302, "/api/me"); });
  svc.on("GET", "/api/missing", [](const FakeRequest&) { return FakeResponse::json(404, {}); });
  svc.on("GET", "/api/never", [](const FakeRequest&) {
    auto r = FakeResponse::json(200, {});
    r.delay = 24h;
    return r;
  });
  struct Kind {
    std::string path;
    std::chrono::milliseconds timeout{0};
    bool stop_reading = false;  // streamed, the reader stops at the first piece
    std::string want;
  };
  const std::vector<Kind> kinds = {
      {.path = "/api/me", .want = "200 " + url("/api/me")},
      {.path = "/api/hop", .want = "200 " + url("/api/me")},
      {.path = "/api/missing", .want = "404 " + url("/api/missing")},
      {.path = "/api/never", .timeout = 300ms, .want = "error sending request for url (" + url("/api/never") + ")"},
      {.path = "/api/big",
       .stop_reading = true,
       .want = "error reading response body for url (" + url("/api/big") + ")"},
  };
  auto call = [](CommandEnv& e, Kind k, std::string u, std::atomic<int>& settled, std::string& got,
                 std::latch& done) -> asio::awaitable<void> {
    auto client = net::make_client(e);
    net::Request req{.url = u, .timeout = k.timeout};
    Result<net::Response, net::HttpError> r = net::HttpError{};
    if (k.stop_reading) {
      r = co_await client.stream(
          std::move(req), [](const net::Response&) { return true; }, [](std::string_view) { return false; });
    } else {
      r = co_await client.send(std::move(req));
    }
    got = r ? std::to_string(r->status) + " " + r->url : r.error().text;
    ++settled;
    done.count_down();
  };

  TaskRuntime four{4, 1};
  env.runtime = &four;
  constexpr int kEach = 40;
  const int calls = kEach * static_cast<int>(kinds.size());
  std::vector<std::atomic<int>> settled(calls);
  std::vector<std::string> got(calls);
  std::latch done(calls);
  for (int i = 0; i < calls; ++i) {
    const Kind& k = kinds[i % kinds.size()];
    asio::co_spawn(four.io(), call(env, k, url(k.path), settled[i], got[i], done), asio::detached);
  }
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !done.try_wait() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  if (!done.try_wait()) {
    four.shutdown();  // nothing runs on after the test has gone
    FAIL() << "not every call was settled";
  }
  for (int i = 0; i < calls; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(settled[i].load(), 1);
    EXPECT_EQ(got[i], kinds[i % kinds.size()].want);
  }

  std::vector<std::atomic<int>> late(kEach);
  std::vector<std::string> late_got(kEach);
  {
    TaskRuntime gone{4, 1};
    env.runtime = &gone;
    std::latch never(kEach);
    const Kind waiting{.path = "/api/never"};
    const auto before = svc.requests_to("/api/never").size();
    for (int i = 0; i < kEach; ++i) {
      asio::co_spawn(gone.io(), call(env, waiting, url(waiting.path), late[i], late_got[i], never), asio::detached);
    }
    for (auto until = std::chrono::steady_clock::now() + 20s;
         svc.requests_to("/api/never").size() < before + kEach && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(svc.requests_to("/api/never").size(), before + kEach);
  }
  env.runtime = &runtime;
  for (const auto& n : late) EXPECT_EQ(n.load(), 0);
}

// A burst of calls leaves no descriptor behind once it is over: what the
// transfer drivers hold is there from the first call on, so a long-running
// client does not grow with the bursts it has served.
TEST_F(Client, DescriptorsComeBackAfterABurstOfCalls) {
  TaskRuntime fresh{4, 1};
  env.runtime = &fresh;
  EXPECT_EQ(concurrent_calls(url("/api/me"), 1), 1);
  // Settled: the first call's connection has been closed on both sides.
  std::size_t baseline = open_descriptors();
  for (int same = 0, tries = 0; same < 5 && tries < 200; ++tries) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = open_descriptors();
    same = now == baseline ? same + 1 : 0;
    baseline = now;
  }
  constexpr int kCalls = 40;
  EXPECT_EQ(concurrent_calls(url("/api/me"), kCalls), kCalls);
  for (auto until = std::chrono::steady_clock::now() + 15s;
       open_descriptors() > baseline && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LE(open_descriptors(), baseline);
  env.runtime = &runtime;
}

// Descriptors a process started later would inherit: those without
// close-on-exec.
std::set<int> inheritable_descriptors() {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) out.insert(fd);
  }
  return out;
}

// The sockets of this process connected to `port`: the client's ends of its
// connections to the service.
std::set<int> sockets_connected_to(unsigned short port) {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      out.insert(fd);
    }
  }
  return out;
}

// Nothing the client opens is left to a process started later (the web
// view's): neither what the transfer drivers hold for their life nor the
// sockets of a request under way, asynchronous or blocking.
TEST_F(Client, LeavesNoDescriptorToAProcessStartedLater) {
  const std::set<int> before = inheritable_descriptors();
  {
    asio::io_context io;
    net::Client client(io, net::ClientOptions{.ca_file = env.ca_file});  // makes the io_context's drivers
    std::set<int> added;
    std::ranges::set_difference(inheritable_descriptors(), before, std::inserter(added, added.end()));
    for (int fd : added)
      ADD_FAILURE() << "descriptor " << fd
                    << " is inheritable: " << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
  }

  svc.on("GET", "/api/slow", [](const FakeRequest&) {
    auto r = FakeResponse::json(200, {});
    r.delay = 24h;
    return r;
  });
  auto waiting = spawn_on(runtime.io(), [](CommandEnv& e, std::string u) -> asio::awaitable<bool> {
    auto client = net::make_client(e);
    net::Request req{.url = u, .timeout = 10s};
    co_return static_cast<bool>(co_await client.send(std::move(req)));
  }(env, url("/api/slow")));
  std::thread blocking([u = url("/api/slow"), ca = env.ca_file] {
    (void)net::send_blocking(net::Request{.url = u, .timeout = 10s}, net::ClientOptions{.ca_file = ca});
  });
  for (auto until = std::chrono::steady_clock::now() + 60s;
       svc.requests_to("/api/slow").size() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(svc.requests_to("/api/slow").size(), 2u);
  const std::set<int> connected = sockets_connected_to(svc.port());
  EXPECT_EQ(connected.size(), 2u);
  for (int fd : connected) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket " << fd;
  // Both end at their own time limit (the check above takes a moment of it);
  // nothing else ends the service's wait.
  EXPECT_FALSE(waiting.get());
  blocking.join();
}

TEST_F(Client, StreamsTheBodyAndCanStopEarly) {
  svc.on("GET", "/api/big",
         [](const FakeRequest&) { return FakeResponse::text(206, std::string(1 << 20, 'z'), "audio/wav"); });
  auto r = await_on(runtime.io(),
                    [](CommandEnv& e, std::string u) -> asio::awaitable<std::tuple<int, std::string, size_t>> {
                      auto client = net::make_client(e);
                      int status = 0;
                      std::string type;
                      size_t bytes = 0;
                      net::Request req{.url = u};
                      auto res = co_await client.stream(
                          std::move(req),
                          [&](const net::Response& head) {
                            status = head.status;
                            type = head.header("CONTENT-TYPE").value_or("");
                            return true;
                          },
                          [&](std::string_view piece) {
                            bytes += piece.size();
                            return true;
                          });
                      co_return std::tuple{res ? res->status : -1, type, bytes};
                    }(env, url("/api/big")));
  EXPECT_EQ(std::get<0>(r), 206);
  EXPECT_EQ(std::get<1>(r), "audio/wav");
  EXPECT_EQ(std::get<2>(r), size_t{1} << 20);

  auto stopped = await_on(runtime.io(), [](CommandEnv& e, std::string u) -> asio::awaitable<std::pair<bool, size_t>> {
    auto client = net::make_client(e);
    size_t bytes = 0;
    net::Request req{.url = u};
    auto res = co_await client.stream(
        std::move(req), [](const net::Response&) { return true; },
        [&](std::string_view piece) {
          bytes += piece.size();
          return false;
        });
    co_return std::pair{static_cast<bool>(res), bytes};
  }(env, url("/api/big")));
  // What the reader took is not the whole body: the stream does not succeed.
  EXPECT_FALSE(stopped.first);
  EXPECT_LT(stopped.second, size_t{1} << 20);
}

// A stream held back after its whole answer has come goes on when its
// reader lets it, with what the reader then answers: the rest of the body,
// a stop, or another hold. Nothing is left on the connection to wake it.
TEST_F(Client, AHeldStreamGoesOnWithWhatItsReaderAnswersOnceResumed) {
  using net::Pace;
  struct Row {
    const char* name;
    std::vector<Pace> after;  // the answers to the piece once resumed
    std::string want;         // the body taken, or the failure
  };
  const std::string body(400, 'a');
  const std::string stopped = "error reading response body for url (" + url("/api/small") + ")";
  const Row rows[] = {
      {"taken", {Pace::Take}, body},
      {"stopped", {Pace::Stop}, stopped},
      {"held again, then taken", {Pace::Hold, Pace::Take}, body},
      {"held again, then stopped", {Pace::Hold, Pace::Stop}, stopped},
  };
  env.net_limits.idle = 10min;  // nothing but the reader ends the hold
  svc.on("GET", "/api/small", [body](const FakeRequest&) { return FakeResponse::text(200, body); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    struct Reader {
      std::mutex m;
      std::vector<net::Resume> holds;  // one per hold so far
      std::string taken;
    };
    auto reader = std::make_shared<Reader>();
    auto settled = spawn_on(runtime.io(),
                            [](CommandEnv& e, std::string u, std::shared_ptr<Reader> r,
                               std::vector<Pace> after) -> asio::awaitable<std::string> {
                              auto client = net::make_client(e);
                              net::Request req{.url = u};
                              std::size_t offered = 0;
                              auto got = co_await client.stream_paced(
                                  std::move(req), [](const net::Response&) { return true; },
                                  [&](std::string_view piece, const net::Resume& resume) {
                                    const Pace pace = offered == 0 ? Pace::Hold
                                                                   : after[std::min(offered - 1, after.size() - 1)];
                                    ++offered;
                                    std::lock_guard lock(r->m);
                                    if (pace == Pace::Hold) r->holds.push_back(resume);
                                    if (pace == Pace::Take) r->taken.append(piece);
                                    return pace;
                                  });
                              std::lock_guard lock(r->m);
                              co_return got ? r->taken : got.error().text;
                            }(env, url("/api/small"), reader, row.after));
    const std::size_t holds = 1 + static_cast<std::size_t>(std::count(row.after.begin(), row.after.end(), Pace::Hold));
    for (std::size_t i = 0; i < holds; ++i) {
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(reader->m);
        return reader->holds.size() == i + 1;
      }));
      std::lock_guard lock(reader->m);
      reader->holds.back()();
    }
    // A guard against a hang only: the call settles as soon as it is resumed.
    ASSERT_EQ(settled.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(settled.get(), row.want);
  }
}

TEST_F(Client, BlockingFormHasTheSameRulesAndTexts) {
  svc.on("GET", "/api/hop", [](const FakeRequest&) { return FakeResponse::redirect(302, "/api/me"); });
  net::ClientOptions opts{.ca_file = FakeService::ca_file()};
  auto r = net::send_blocking(net::Request{.url = url("/api/hop"), .headers = {{"Authorization", "Bearer b"}}}, opts);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->url, url("/api/me"));
  EXPECT_EQ(svc.requests_to("/api/me").at(0).header("authorization"), "Bearer b");

  auto bad = net::send_blocking(net::Request{.url = url("/api/me"), .headers = {{"Authorization", "Bearer \n"}}}, opts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, net::FailureKind::Builder);

  svc.on("GET", "/api/slow", [](const FakeRequest&) {
    auto s = FakeResponse::json(200, {});
    s.delay = 2s;
    return s;
  });
  auto late = net::send_blocking(net::Request{.url = url("/api/slow"), .timeout = 200ms}, opts);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, net::FailureKind::Timeout);
  EXPECT_EQ(late.error().text, "error sending request for url (" + url("/api/slow") + ")");
}

}  // namespace
}  // namespace ornave::testing
