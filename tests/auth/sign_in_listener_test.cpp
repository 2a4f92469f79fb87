// The sign-in listener's sockets: close-on-exec (WebKit's child processes
// would inherit them otherwise), and a bounded number of connections while
// another local process floods the port, with the browser's redirect still
// answered.
#include "auth/sign_in_listener.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "auth/sign_in_channel.h"
#include "dm_media/raw_http.h"
#include "dm_media/server_sockets.h"
#include "lib/loopback_listener.h"

namespace ornave::testing {
namespace {

// The listener's value, waited for as the sign-in commands wait for it.
auth::WaitOutcome wait_for(auth::SignInReceiver& rx, auth::Clock now) {
  asio::io_context io;
  auth::WaitOutcome out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await auth::wait_sign_in(std::move(rx), now); }, asio::detached);
  io.run();
  return out;
}

TEST(SignInListener, AFloodIsBoundedTheRedirectIsAnsweredAndNoSocketSurvivesExec) {
  auto listener = auth::open_sign_in_listener();
  ASSERT_TRUE(listener) << listener.error().text;
  const unsigned short port = listener->port();
  ASSERT_EQ(server_sockets(port).size(), 1u);
  EXPECT_TRUE(server_sockets(port)[0].close_on_exec);

  auto [tx, rx] = auth::make_sign_in_channel();
  auth::Clock now = [] { return std::chrono::steady_clock::now(); };
  ASSERT_TRUE(auth::start_token_listener(std::move(*listener), std::move(tx), now));
  {
    SilentConnections flood(port, 200);
    EXPECT_TRUE(eventually(
        [&] {
          auto s = server_sockets(port);
          return s.size() > 1 && s.size() <= kMaxListenerConnections + 1;
        },
        std::chrono::seconds(60)))
        << server_sockets(port).size();
    for (const auto& s : server_sockets(port)) EXPECT_TRUE(s.close_on_exec) << "fd " << s.fd;

    auto a = raw_exchange(port, "GET /?ott=abc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(a.status, 200);
  }
  auth::WaitOutcome got = wait_for(rx, now);
  EXPECT_EQ(got.kind, auth::WaitOutcome::Received);
  EXPECT_EQ(got.value, "abc");
  EXPECT_TRUE(eventually([&] { return server_sockets(port).empty(); }, std::chrono::seconds(60)))
      << server_sockets(port).size();
}

// A silent connection and a half-sent head are closed after a while; the
// listener still answers the redirect that comes later.
TEST(SignInListener, IdleAndHalfSentHeadsAreClosedPromptly) {
  auto listener = auth::open_sign_in_listener();
  ASSERT_TRUE(listener) << listener.error().text;
  const unsigned short port = listener->port();
  auto [tx, rx] = auth::make_sign_in_channel();
  auth::Clock now = [] { return std::chrono::steady_clock::now(); };
  ASSERT_TRUE(auth::start_token_listener(std::move(*listener), std::move(tx), now));

  SilentConnections held(port, 2);
  asio::write(*held.sockets[1], asio::buffer(std::string("GET /?ott=abc HTTP/1.1\r\nHost: ")));
  ASSERT_TRUE(eventually([&] { return server_sockets(port).size() == 3; }, std::chrono::seconds(60)));
  // The head limit is ten seconds; the wait ends as soon as they are closed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (server_sockets(port).size() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server_sockets(port).size(), 1u);

  auto a = raw_exchange(port, "GET /?ott=late HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(wait_for(rx, now).value, "late");
}

// The two sign-in listeners, each started on a fresh port, and the target of
// a redirect that carries `value` for it.
struct ListenerKind {
  const char* what;
  std::function<Status(auth::SignInListener, auth::SignInSender, auth::Clock)> start;
  std::function<std::string(const std::string& value)> target;
};
const ListenerKind kListenerKinds[] = {
    {"code listener",
     [](auth::SignInListener l, auth::SignInSender tx, auth::Clock now) {
       return auth::start_code_listener(std::move(l), "st", std::move(tx), std::move(now));
     },
     [](const std::string& value) { return "/?state=st&code=" + value; }},
    {"token listener",
     [](auth::SignInListener l, auth::SignInSender tx, auth::Clock now) {
       return auth::start_token_listener(std::move(l), std::move(tx), std::move(now));
     },
     [](const std::string& value) { return "/?ott=" + value; }},
};

std::string redirect(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// The status of the answer, 0 for none; -1 when the port is closed already
// (an earlier request ended the attempt).
int status_of(unsigned short port, const std::string& request) {
  try {
    return raw_exchange(port, request).status;
  } catch (const std::system_error&) {
    return -1;
  }
}

// A listener of `kind` started on a fresh port (with `hook` as its head
// hook), and what it sends, waited for as the sign-in commands wait for it.
class Attempt {
 public:
  explicit Attempt(const ListenerKind& kind, std::function<void(ListenerConnections&)> hook = nullptr)
      : channel_(auth::make_sign_in_channel()) {
    auto listener = auth::open_sign_in_listener();
    if (!listener) {
      ADD_FAILURE() << listener.error().text;
      return;
    }
    port_ = listener->port();
    if (hook) listener->set_head_hook(std::move(hook));
    started_ = static_cast<bool>(kind.start(std::move(*listener), std::move(channel_.first), now_));
  }
  bool started() const { return started_; }
  unsigned short port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  auth::WaitOutcome sent() { return wait_for(channel_.second, now_); }

 private:
  auth::Clock now_ = [] { return std::chrono::steady_clock::now(); };
  std::pair<auth::SignInSender, auth::SignInReceiver> channel_;
  unsigned short port_ = 0;
  bool started_ = false;
};

// The service may send the browser back to "localhost:<port>" as well as to
// "127.0.0.1:<port>": both name the listener, and the redirect is taken.
// Host names know no letter case.
TEST(SignInListener, TakesTheRedirectToLocalhost) {
  for (const ListenerKind& kind : kListenerKinds) {
    for (const char* name : {"localhost", "LOCALHOST", "LocalHost"}) {
      SCOPED_TRACE(std::string(kind.what) + ", " + name);
      Attempt attempt(kind);
      ASSERT_TRUE(attempt.started());
      const std::string host = name + (":" + std::to_string(attempt.port()));
      ASSERT_EQ(status_of(attempt.port(), redirect(kind.target("by-name"), host)), 200);
      auth::WaitOutcome got = attempt.sent();
      EXPECT_EQ(got.kind, auth::WaitOutcome::Received);
      EXPECT_EQ(got.value, "by-name");
    }
  }
}

// A listener takes only a well-formed origin-form GET of HTTP/1.0 or 1.1:
// every other request carrying the redirect's own parameters gets 400, its
// value is not sent, and the attempt takes the well-formed redirect that
// comes next. One empty line before the request is passed over, as browsers
// may send one.
TEST(SignInListener, AMalformedRedirectGets400AndItsValueIsNotTaken) {
  using Build = std::function<std::string(const std::string& target, const std::string& host)>;
  auto with = [](std::string line, std::vector<std::string> fields) {
    return [line, fields](const std::string& target, const std::string& host) {
      std::string r = line;
      r.replace(r.find('@'), 1, target);
      r += "\r\nHost: " + host + "\r\n";
      for (const auto& f : fields) r += f + "\r\n";
      return r + "\r\n";
    };
  };
  const struct {
    const char* what;
    Build request;
  } malformed[] = {
      {"ICE/1.0", with("GET @ ICE/1.0", {})},
      {"HTTP/1.1x", with("GET @ HTTP/1.1x", {})},
      {"HTTP/1.", with("GET @ HTTP/1.", {})},
      {"HTTP/2.0", with("GET @ HTTP/2.0", {})},
      {"TRACE", with("TRACE @ HTTP/1.1", {})},
      {"CONNECT", with("CONNECT @ HTTP/1.1", {})},
      {"OPTIONS", with("OPTIONS @ HTTP/1.1", {})},
      {"POST", with("POST @ HTTP/1.1", {"Content-Length: 0"})},
      {"get in small letters", with("get @ HTTP/1.1", {})},
      {"absolute form", with("GET http://evil.example@ HTTP/1.1", {})},
      {"absolute form naming the listener",
       [](const std::string& target, const std::string& host) {
         return "GET http://" + host + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
       }},
      {"fields split by a bare CR", with("GET @ HTTP/1.1", {"Accept: */*\rX-Next: 1"})},
      {"fields split by a bare LF", with("GET @ HTTP/1.1", {"Accept: */*\nX-Next: 1"})},
      {"a folded line", with("GET @ HTTP/1.1", {"Accept: */*", " text/html"})},
      {"a blank before the colon", with("GET @ HTTP/1.1", {"Accept : */*"})},
      {"a NUL in a value", with("GET @ HTTP/1.1", {std::string("Accept: a\0b", 11)})},
      {"a Content-Length with a blank inside", with("GET @ HTTP/1.1", {"Content-Length: 4 2"})},
      {"two different Content-Lengths", with("GET @ HTTP/1.1", {"Content-Length: 0", "Content-Length: 1"})},
      {"an empty Content-Length", with("GET @ HTTP/1.1", {"Content-Length:"})},
  };
  for (const ListenerKind& kind : kListenerKinds) {
    SCOPED_TRACE(kind.what);
    Attempt attempt(kind);
    ASSERT_TRUE(attempt.started());
    for (const auto& m : malformed) {
      EXPECT_EQ(status_of(attempt.port(), m.request(kind.target("taken"), attempt.host())), 400) << m.what;
    }
    ASSERT_EQ(status_of(attempt.port(), "\r\n" + redirect(kind.target("well-formed"), attempt.host())), 200);
    auth::WaitOutcome got = attempt.sent();
    EXPECT_EQ(got.kind, auth::WaitOutcome::Received);
    EXPECT_EQ(got.value, "well-formed");
  }
}

// A redirect whose connection was closed to make room (an accept on a full
// listener ran between the end of its head's read and its reader's turn; the
// hook stands in for that accept) got no page: its value is not sent, and
// the attempt takes the redirect that comes next.
TEST(SignInListener, ARedirectClosedToMakeRoomIsNotTaken) {
  for (const ListenerKind& kind : kListenerKinds) {
    SCOPED_TRACE(kind.what);
    auto closed_once = std::make_shared<std::atomic<bool>>(false);
    Attempt attempt(kind, [closed_once](ListenerConnections& connections) {
      if (!closed_once->exchange(true)) connections.make_room();
    });
    ASSERT_TRUE(attempt.started());
    EXPECT_EQ(status_of(attempt.port(), redirect(kind.target("closed"), attempt.host())), 0);  // no page
    ASSERT_EQ(status_of(attempt.port(), redirect(kind.target("next"), attempt.host())), 200);
    auth::WaitOutcome got = attempt.sent();
    EXPECT_EQ(got.kind, auth::WaitOutcome::Received);
    EXPECT_EQ(got.value, "next");
  }
}

}  // namespace
}  // namespace ornave::testing
