// The loopback media listener with a scripted media handler: who gets through
// (Host field, path token), what the handler is given, and how its answer is
// framed on the wire.
#include "dm_media/media_listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dm_media/paced_reader.h"
#include "dm_media/raw_http.h"
#include "dm_media/server_sockets.h"
#include "lib/loopback_listener.h"
#include "lib/runtime.h"

namespace ornave {
namespace {

using testing::Ending;
using testing::eventually;
using testing::PacedReader;
using testing::raw_exchange;
using testing::RawConnection;
using testing::server_sockets;
using testing::SilentConnections;

// How long a test waits for what it expects: far above the work's own time,
// so that only a listener that never gets there fails.
constexpr auto kPatience = std::chrono::seconds(60);

class MediaListenerTest : public ::testing::Test {
 protected:
  MediaListenerTest() : runtime_(2, 1) {
    listener_ = MediaListener::start(runtime_.io(), [this](MediaRequest r, std::function<void(MediaAnswer)> done) {
      {
        std::lock_guard lock(m_);
        seen_.push_back(r);
      }
      if (drop_) return;  // the callback goes away unanswered
      done(answer_);
    });
  }

  std::string token() const {
    std::string base = listener_->base_url();
    std::string prefix = listener_->origin() + "/";
    return base.substr(prefix.size(), base.size() - prefix.size() - 1);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
  std::string get(const std::string& target, const std::string& extra = "", const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
  }
  std::vector<MediaRequest> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }

  TaskRuntime runtime_;
  std::unique_ptr<MediaListener> listener_;
  MediaAnswer answer_{200,
                      {{"Access-Control-Allow-Origin", "*"}, {"accept-ranges", "bytes"}, {"content-type", "audio/wav"}},
                      "RIFFdata"};
  bool drop_ = false;
  std::mutex m_;
  std::vector<MediaRequest> seen_;
};

TEST_F(MediaListenerTest, BaseIsLoopbackWithALongPerRunToken) {
  ASSERT_TRUE(listener_);
  EXPECT_EQ(listener_->origin(), "http://" + host());
  EXPECT_EQ(token().size(), 64u);  // 256 bits in hex
  EXPECT_EQ(token().find_first_not_of("0123456789abcdef"), std::string::npos);
  auto other = MediaListener::start(runtime_.io(), [](MediaRequest, std::function<void(MediaAnswer)>) {});
  ASSERT_TRUE(other);
  EXPECT_NE(other->base_url().substr(other->origin().size()), listener_->base_url().substr(listener_->origin().size()));
}

// WebKit's web and network processes start with every descriptor that is not
// close-on-exec: neither the listening socket nor a connection may be one.
TEST_F(MediaListenerTest, ListeningAndAcceptedSocketsAreCloseOnExec) {
  SilentConnections one(listener_->port(), 1);
  ASSERT_TRUE(eventually([&] { return server_sockets(listener_->port()).size() == 2; }, kPatience));
  for (const auto& s : server_sockets(listener_->port())) EXPECT_TRUE(s.close_on_exec) << "fd " << s.fd;
}

// Another local process holding many silent connections: the listener keeps a
// bounded number (the oldest silent ones make room), still answers a real
// request, and holds nothing more once they are gone.
TEST_F(MediaListenerTest, AFloodOfSilentConnectionsIsBoundedAndARealRequestIsServed) {
  const unsigned short port = listener_->port();
  {
    SilentConnections flood(port, 300);
    auto a = raw_exchange(port, get("/" + token() + "/abc"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "RIFFdata");
    EXPECT_TRUE(eventually([&] { return server_sockets(port).size() <= kMaxListenerConnections + 1; }, kPatience))
        << server_sockets(port).size();
  }
  EXPECT_TRUE(eventually([&] { return server_sockets(port).size() == 1; }, kPatience)) << server_sockets(port).size();
}

// Silent and half-sent heads do not hold a connection: the listener closes
// them once their time for a head (ten seconds) is over.
TEST_F(MediaListenerTest, IdleAndHalfSentHeadsAreClosed) {
  SilentConnections held(listener_->port(), 2);
  asio::write(*held.sockets[1], asio::buffer(std::string("GET /") + token() + "/abc HTTP/1.1\r\nHost: "));
  ASSERT_TRUE(eventually([&] { return server_sockets(listener_->port()).size() == 3; }, kPatience));
  EXPECT_TRUE(eventually([&] { return server_sockets(listener_->port()).size() == 1; },
                         std::chrono::seconds(10) + kPatience, std::chrono::milliseconds(50)));
  EXPECT_TRUE(seen().empty());
}

TEST_F(MediaListenerTest, HandsPathOriginAndRangeToTheHandlerAndFramesItsAnswer) {
  auto a = raw_exchange(listener_->port(),
                        get("/" + token() + "/ab%2Dcd?x=1", "Origin: null\r\nRange: bytes=5-\r\nX-Other: 1\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "RIFFdata");
  EXPECT_EQ(a.all("content-length"), std::vector<std::string>{"8"});
  EXPECT_EQ(a.header("connection"), "close");
  EXPECT_EQ(a.header("content-type"), "audio/wav");
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].path, "/ab%2Dcd");
  EXPECT_EQ(seen()[0].origin, "null");
  EXPECT_EQ(seen()[0].range, "bytes=5-");

  raw_exchange(listener_->port(), get("/" + token() + "/abc"));
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[1].origin, std::nullopt);
  EXPECT_EQ(seen()[1].range, std::nullopt);
}

TEST_F(MediaListenerTest, RangedAnswerKeepsStatusAndContentRangeWithOneLength) {
  answer_ = {206,
             {{"Access-Control-Allow-Origin", "*"},
              {"accept-ranges", "bytes"},
              {"content-length", "4"},
              {"content-range", "bytes 4-7/8"}},
             "data"};
  auto a = raw_exchange(listener_->port(), get("/" + token() + "/abc", "Range: bytes=4-\r\n"));
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.header("content-range"), "bytes 4-7/8");
  EXPECT_EQ(a.all("content-length"), std::vector<std::string>{"4"});
  EXPECT_EQ(a.body, "data");
}

TEST_F(MediaListenerTest, HeadGetsTheLengthButNoBody) {
  auto a = raw_exchange(listener_->port(), get("/" + token() + "/abc", "", "HEAD"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), "8");
  EXPECT_EQ(a.body, "");
}

TEST_F(MediaListenerTest, RefusesWrongHostOrTokenWithoutAskingTheHandler) {
  const std::string t = token();
  std::string wrong = t;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string p = std::to_string(listener_->port());
  struct Case {
    const char* why;
    std::string request;
  } cases[] = {
      {"token changed in its last digit", get("/" + wrong + "/abc")},
      {"token cut short", get("/" + t.substr(0, 63) + "/abc")},
      {"token with a tail", get("/" + t + "0/abc")},
      {"no token", get("/abc")},
      {"token in the query", get("/abc?" + t)},
      {"localhost, another port",
       "GET /" + t + "/abc HTTP/1.1\r\nHost: localhost:" + std::to_string(listener_->port() + 1) + "\r\n\r\n"},
      {"LOCALHOST, another port",
       "GET /" + t + "/abc HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(listener_->port() + 1) + "\r\n\r\n"},
      {"a name ending in localhost", "GET /" + t + "/abc HTTP/1.1\r\nHost: evil-LOCALHOST:" + p + "\r\n\r\n"},
      {"rebound name", "GET /" + t + "/abc HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n"},
      {"host without port", "GET /" + t + "/abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"no host", "GET /" + t + "/abc HTTP/1.1\r\n\r\n"},
      {"two hosts", "GET /" + t + "/abc HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto a = raw_exchange(listener_->port(), c.request);
    EXPECT_EQ(a.status, 403) << c.why;
    EXPECT_EQ(a.header("access-control-allow-origin"), std::nullopt) << c.why;
    EXPECT_EQ(a.body, "") << c.why;
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(MediaListenerTest, TokenAloneReachesTheHandlerWithAnEmptyPath) {
  raw_exchange(listener_->port(), get("/" + token()));
  raw_exchange(listener_->port(), get("/" + token() + "?x"));
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_EQ(seen()[0].path, "");
  EXPECT_EQ(seen()[1].path, "");
}

// A request that is not well-formed HTTP/1.0 or 1.1 gets 400 without asking
// the handler, even with the token and the Host; one empty line before the
// request is passed over.
TEST_F(MediaListenerTest, MalformedAndOversizedHeads) {
  const std::string target = "/" + token() + "/abc";
  const std::string p = std::to_string(listener_->port());
  struct Case {
    const char* why;
    std::string request;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n"},
      {"a folded line", get(target, "X-A: 1\r\n folded\r\n")},
      {"HTTP/1.1x", "GET " + target + " HTTP/1.1x\r\nHost: " + host() + "\r\n\r\n"},
      {"HTTP/1.", "GET " + target + " HTTP/1.\r\nHost: " + host() + "\r\n\r\n"},
      {"HTTP/2.0", "GET " + target + " HTTP/2.0\r\nHost: " + host() + "\r\n\r\n"},
      {"absolute form", get("http://127.0.0.1:" + p + target)},
      {"two different Content-Lengths", get(target, "Content-Length: 0\r\nContent-Length: 5\r\n")},
      {"a Content-Length that is not a number", get(target, "Content-Length: 0x0\r\n")},
      {"a bare CR between fields", get(target, "X-A: 1\rX-B: 2\r\n")},
      {"a NUL in a value", get(target, std::string("X-A: 1\0\r\n", 9))},
      {"two empty lines before the request", "\r\n\r\n" + get(target)},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_exchange(listener_->port(), c.request).status, 400) << c.why;
  EXPECT_TRUE(seen().empty());
  std::string huge = get(target, "X-Pad: " + std::string(20000, 'a') + "\r\n");
  EXPECT_EQ(raw_exchange(listener_->port(), huge).status, 431);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(raw_exchange(listener_->port(), "\r\n" + get(target)).status, 200);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(MediaListenerTest, AnAnswerThatNeverComesBecomes502) {
  drop_ = true;
  EXPECT_EQ(raw_exchange(listener_->port(), get("/" + token() + "/abc")).status, 502);
}

// Only the player's own methods come through, even with the token.
TEST_F(MediaListenerTest, ServesGetAndHeadAndRefusesEveryOtherMethod) {
  struct Case {
    const char* method;
    int status;
  } cases[] = {
      {"GET", 200},     {"HEAD", 200},    {"POST", 405},  {"PUT", 405},   {"DELETE", 405},
      {"OPTIONS", 405}, {"CONNECT", 405}, {"TRACE", 405}, {"PATCH", 405},
  };
  for (const auto& c : cases) {
    auto a = raw_exchange(listener_->port(), get("/" + token() + "/abc", "", c.method));
    EXPECT_EQ(a.status, c.status) << c.method;
    if (c.status == 405) {
      EXPECT_EQ(a.header("allow"), "GET, HEAD") << c.method;
      EXPECT_EQ(a.body, "") << c.method;
    }
  }
  EXPECT_EQ(seen().size(), 2u);  // GET and HEAD only
}

// A connection whose head has come in is being answered: an accept on a full
// listener that runs right after must make room elsewhere, not close it.
TEST_F(MediaListenerTest, AConnectionWhoseHeadCameInIsNotClosedToMakeRoom) {
  listener_->set_head_read_hook([this](ListenerConnections&) { listener_->make_room_soon(); });
  auto a = raw_exchange(listener_->port(), get("/" + token() + "/abc"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "RIFFdata");
  EXPECT_EQ(a.ending, Ending::Closed);
}

// A connection closed to make room is not served, even when its whole head
// had come in: an accept on a full listener ran between the end of the
// head's read and its reader's turn (the hook stands in for that accept).
// Serving it would send an authenticated request upstream for a reader that
// is gone, and then write to a closed socket.
TEST_F(MediaListenerTest, AConnectionClosedToMakeRoomIsNotServed) {
  auto closed_once = std::make_shared<std::atomic<bool>>(false);
  listener_->set_head_read_hook([closed_once](ListenerConnections& connections) {
    if (!closed_once->exchange(true)) connections.make_room();
  });
  EXPECT_EQ(raw_exchange(listener_->port(), get("/" + token() + "/closed")).status, 0);  // no answer
  EXPECT_EQ(raw_exchange(listener_->port(), get("/" + token() + "/next")).status, 200);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].path, "/next");
}

// The page reaches the listener by its address; a service or a user may name
// it "localhost", which no other site can make a browser send. Host names
// know no letter case.
TEST_F(MediaListenerTest, TakesLocalhostAsItsHost) {
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost"}) {
    const std::string request = "GET /" + token() + "/abc HTTP/1.1\r\nHost: " + name + ":" +
                                std::to_string(listener_->port()) + "\r\n\r\n";
    EXPECT_EQ(raw_exchange(listener_->port(), request).status, 200) << name;
  }
}

TEST_F(MediaListenerTest, StopsAcceptingWhenDestroyed) {
  unsigned short port = listener_->port();
  listener_.reset();
  // The close is posted to the listener's strand.
  EXPECT_TRUE(eventually(
      [&] {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        asio::error_code ec;
        s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
        return ec == asio::error::connection_refused;
      },
      kPatience, std::chrono::milliseconds(20)));
}

// The listeners' accept call replaced for a test's life.
struct AcceptSwap {
  explicit AcceptSwap(AcceptCall call) : was(loopback_accept.exchange(call)) {}
  ~AcceptSwap() { loopback_accept = was; }
  AcceptCall was;
};

// A listener that answers every request with "ok", and a request for it.
struct OkListener {
  explicit OkListener(TaskRuntime& runtime)
      : listener(MediaListener::start(runtime.io(), [](MediaRequest, std::function<void(MediaAnswer)> done) {
          done(MediaAnswer{200, {}, "ok"});
        })) {
    if (!listener) return;
    request = "GET " + listener->base_url().substr(listener->origin().size()) +
              "m1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) + "\r\n\r\n";
  }
  std::unique_ptr<MediaListener> listener;
  std::string request;
};

// An accept that fails for one connection the system could not hand over,
// or for a signal, is tried again as accept(2) asks; one that fails for want
// of descriptors or memory, after a pause. Either way the listener goes on
// serving.
std::atomic<int> injected_accept_error{0};

int accept_failing_once(int fd, sockaddr* addr, socklen_t* len, int flags) {
  if (int err = injected_accept_error.exchange(0)) {
    errno = err;
    return -1;
  }
  return ::accept4(fd, addr, len, flags);
}

TEST(MediaListenerAccept, AFailedAcceptDoesNotEndTheListener) {
  const int errors[] = {ECONNABORTED, EPROTO, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETDOWN,
                        ENETUNREACH,  EPERM,  EINTR,       EAGAIN,    EMFILE, ENFILE,       ENOBUFS,    ENOMEM};
  AcceptSwap swap(&accept_failing_once);
  TaskRuntime runtime(2, 1);
  for (int err : errors) {
    SCOPED_TRACE(std::strerror(err));
    OkListener ok(runtime);
    ASSERT_TRUE(ok.listener);
    auto& listener = ok.listener;
    const std::string& request = ok.request;
    injected_accept_error = err;
    RawConnection failed(listener->port(), request);
    ASSERT_TRUE(eventually([] { return injected_accept_error == 0; }, kPatience));
    failed.read();
    EXPECT_EQ(failed.answer().status, 200);
    EXPECT_EQ(failed.answer().body, "ok");
    auto next = raw_exchange(listener->port(), request);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "ok");
  }
}

// An accept that fails alike again and again for the same queued connection
// (a security module refusing it: EPERM each time, the connection still
// queued, so the listener is woken for it at once) is tried again with a
// pause between the repeats, as for the descriptor errors, instead of in a
// loop that spins; the connection is taken once accepts let it through.
std::atomic<int> repeated_error{0};
std::atomic<int> repeats_left{0};
std::mutex repeat_times_mu;
std::vector<std::chrono::steady_clock::time_point> repeat_times;

int accept_failing_again(int fd, sockaddr* addr, socklen_t* len, int flags) {
  if (repeats_left.load() > 0) {
    {
      std::lock_guard lock(repeat_times_mu);
      repeat_times.push_back(std::chrono::steady_clock::now());
    }
    --repeats_left;
    errno = repeated_error.load();
    return -1;
  }
  return ::accept4(fd, addr, len, flags);
}

TEST(MediaListenerAccept, AFailureThatComesAgainPausesBetweenTries) {
  const int errors[] = {ECONNABORTED, EPROTO,   ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH,
                        EOPNOTSUPP,   ENETDOWN, ENETUNREACH, EPERM,     EINTR,  EAGAIN};
  AcceptSwap swap(&accept_failing_again);
  TaskRuntime runtime(2, 1);
  for (int err : errors) {
    SCOPED_TRACE(std::strerror(err));
    OkListener ok(runtime);
    ASSERT_TRUE(ok.listener);
    {
      std::lock_guard lock(repeat_times_mu);
      repeat_times.clear();
    }
    repeated_error = err;
    repeats_left = 4;
    RawConnection held(ok.listener->port(), ok.request);
    held.read();
    EXPECT_EQ(held.answer().status, 200);
    std::lock_guard lock(repeat_times_mu);
    ASSERT_EQ(repeat_times.size(), 4u);
    // The first failure is tried again at once; each repeat waits first.
    for (std::size_t i = 2; i < repeat_times.size(); ++i) {
      EXPECT_GE(repeat_times[i] - repeat_times[i - 1], kAcceptPause) << "try " << i;
    }
  }
}

// A streamed body that breaks off after its first bytes must not end like a
// whole one, whether or not the service announced its length: the reader
// sees a reset, a missing last chunk or a body short of its length. A whole
// body ends in an ordinary close.
TEST(MediaListenerStream, ABodyThatBreaksOffNeverReadsAsWhole) {
  struct Case {
    const char* what;
    bool announced;  // the service sent a Content-Length
    bool whole;
  } cases[] = {
      {"no length, broken off", false, false},
      {"with a length, broken off", true, false},
      {"no length, whole", false, true},
      {"with a length, whole", true, true},
  };
  const std::string medium = "RIFF0123456789";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskRuntime runtime(2, 1);
    std::promise<std::shared_ptr<MediaStream>> given;
    auto listener = MediaListener::start(runtime.io(), [&](MediaRequest, std::function<void(MediaAnswer)> done) {
      auto stream = std::make_shared<MediaStream>(MediaAnswer{502, {}, ""});
      std::vector<net::Header> headers{{"content-type", "audio/wav"}};
      if (c.announced) headers.push_back({"content-length", std::to_string(medium.size())});
      stream->offer(medium.substr(0, 4), [] {});
      done(MediaAnswer{200, headers, "", stream});
      given.set_value(stream);
    });
    ASSERT_TRUE(listener);
    const std::string base = listener->base_url().substr(listener->origin().size());
    RawConnection reader(listener->port(), "GET " + base + "m1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                               std::to_string(listener->port()) + "\r\n\r\n");
    // The first bytes are out before the body breaks off or goes on.
    reader.read([&](const std::string& got) { return got.find("RIFF") != std::string::npos; });
    ASSERT_NE(reader.got.find("RIFF"), std::string::npos) << reader.got;
    std::shared_ptr<MediaStream> stream = given.get_future().get();
    if (c.whole) stream->offer(medium.substr(4), [] {});
    stream->finish(c.whole);
    reader.read();
    const testing::RawAnswer a = reader.answer();
    ASSERT_NE(a.ending, Ending::TimedOut);
    const bool chunked = a.header("transfer-encoding") == "chunked";
    const std::optional<std::string> length = a.header("content-length");
    bool cut = a.ending == Ending::Reset;
    if (chunked) cut = cut || a.body.size() < 5 || a.body.substr(a.body.size() - 5) != "0\r\n\r\n";
    if (length) cut = cut || a.body.size() < std::stoul(*length);
    EXPECT_EQ(cut, !c.whole) << a.body;
    if (c.whole && !chunked) {
      EXPECT_EQ(a.body, medium);
    }
  }
}

// A producer held back by the stream: resume() is what it offers with,
// wait() returns once that has been called.
class HeldBack {
 public:
  net::Resume resume() {
    return [this] {
      std::lock_guard lock(m_);
      resumed_ = true;
      cv_.notify_one();
    };
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return resumed_; });
    resumed_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool resumed_ = false;
};

// A streamed answer from a producer thread of its own, as the upstream
// transfer delivers it: announced length, every byte in order, and a reader
// that starts late holds the producer back (Hold, then Resume) rather than
// the listener queueing the whole body. A reader that takes the body in
// small bites with pauses fills and drains the socket again and again, so the
// bytes go out by turns from the producer's thread and the listener's, in
// chunks of uneven size: still every byte, in order.
TEST(MediaListenerStream, PassesTheBodyOnAtTheReadersPace) {
  struct Case {
    const char* name;
    bool late;          // the reader reads only once the producer has been held back
    std::size_t bite;   // the most it reads at once, 0 for no limit
    std::size_t chunk;  // the producer's largest chunk
  };
  const Case cases[] = {
      {"late reader", true, 0, 16384},
      {"small bites", false, 7000, 40000},
  };
  std::string medium(8 << 20, '\0');
  for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<char>((i * 2654435761u) >> 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskRuntime runtime(2, 1);
    std::atomic<int> holds{0};
    std::thread producer;
    auto listener = MediaListener::start(runtime.io(), [&](MediaRequest r, std::function<void(MediaAnswer)> done) {
      EXPECT_TRUE(r.streamed);
      auto stream = std::make_shared<MediaStream>(MediaAnswer{502, {}, ""});
      done(MediaAnswer{
          200, {{"content-type", "audio/wav"}, {"content-length", std::to_string(medium.size())}}, "", stream});
      producer = std::thread([&, stream] {
        HeldBack held;
        const net::Resume resume = held.resume();
        for (std::size_t at = 0, n = 0; at < medium.size(); ++n) {
          // Uneven sizes, down to a single byte, so no chunk lines up with another.
          const std::size_t size = c.chunk == 16384 ? c.chunk : 1 + (n * 7919) % c.chunk;
          std::string_view chunk = std::string_view(medium).substr(at, size);
          net::Pace pace = stream->offer(chunk, resume);
          if (pace == net::Pace::Stop) return;
          if (pace == net::Pace::Take) {
            at += chunk.size();
            continue;
          }
          ++holds;
          held.wait();
        }
        stream->finish(true);
      });
    });
    ASSERT_TRUE(listener);
    std::string base = listener->base_url().substr(listener->origin().size());
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), listener->port()});
    asio::write(s, asio::buffer("GET " + base + "m1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) +
                                "\r\n\r\n"));
    if (c.late) {
      EXPECT_TRUE(eventually([&] { return holds.load() > 0; }, kPatience));
    }
    std::string all;
    asio::error_code ec;
    if (c.bite == 0) {
      asio::read(s, asio::dynamic_buffer(all), ec);
    } else {
      std::vector<char> chunk(c.bite);
      for (int n = 0; !ec; ++n) {
        all.append(chunk.data(), s.read_some(asio::buffer(chunk), ec));
        if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (producer.joinable()) producer.join();
    std::size_t end = all.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(all.find("Content-Length: " + std::to_string(medium.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(all.substr(end + 4) == medium) << all.size() - end - 4 << " bytes";
  }
}

// A reader that stops taking the answer (a player paused and left) holds its
// connection and the download behind it only for the idle limit it was
// given: then the answer is let go, and the producer is stopped.
TEST(MediaListenerStream, AReaderThatTakesNothingIsLetGoAtItsIdleLimit) {
  TaskRuntime runtime(2, 1);
  net::TimeLimits limits;
  limits.idle = std::chrono::milliseconds(200);
  std::promise<void> stopped;
  std::thread producer;
  auto listener = MediaListener::start(
      runtime.io(),
      [&](MediaRequest, std::function<void(MediaAnswer)> done) {
        auto stream = std::make_shared<MediaStream>(MediaAnswer{502, {}, ""});
        done(MediaAnswer{200, {{"content-length", std::to_string(std::size_t{1} << 30)}}, "", stream});
        producer = std::thread([&, stream] {
          const std::string chunk(1 << 16, 'p');
          HeldBack held;
          const net::Resume resume = held.resume();
          for (;;) {
            net::Pace pace = stream->offer(chunk, resume);
            if (pace == net::Pace::Stop) break;
            if (pace == net::Pace::Hold) held.wait();
          }
          stopped.set_value();
        });
      },
      limits);
  ASSERT_TRUE(listener);
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.open(asio::ip::tcp::v4());
  int small = 16 * 1024;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), listener->port()});
  std::string base = listener->base_url().substr(listener->origin().size());
  asio::write(s, asio::buffer("GET " + base + "m1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) +
                              "\r\n\r\n"));
  // Nothing is read from here on.
  std::future<void> ended = stopped.get_future();
  EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready) << "the unread answer was never let go";
  if (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) s.close();  // lets the producer end
  if (producer.joinable()) producer.join();
}

// The idle limit counts the time since the reader last took something, not
// the time the answer takes: a reader that takes a piece every few
// milliseconds gets the whole of an answer that takes it longer than the
// limit to read, and one that stops taking is let go once the limit has
// passed. A whole answer and a stream's first piece each go out in one write;
// at 16 KiB every 4 ms the reader takes at most 4 MiB a second, so reading
// 16 MiB takes it twice the limit, and the buffers between the two sockets
// (the reader's is small; the sender's grows to 4 MiB at most by default)
// leave that write going for well past the limit. Each gap is a small part
// of the limit. The stream that comes in small pieces waits for room again
// and again.
TEST(MediaListenerIdle, TheLimitIsTimeWithoutProgressNotTheAnswersLength) {
  enum class Form { Whole, StreamInOnePiece, StreamInSmallPieces };
  struct Case {
    const char* what;
    Form form;
    bool keeps_reading;
  } cases[] = {
      {"whole answer, slow reader", Form::Whole, true},
      {"whole answer, reader that stops", Form::Whole, false},
      {"stream in one piece, slow reader", Form::StreamInOnePiece, true},
      {"stream in one piece, reader that stops", Form::StreamInOnePiece, false},
      {"stream in small pieces, slow reader", Form::StreamInSmallPieces, true},
  };
  constexpr std::size_t kPiece = 16 * 1024;
  constexpr auto kGap = std::chrono::milliseconds(4);
  std::string medium(16 << 20, '\0');
  for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<char>((i * 2654435761u) >> 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskRuntime runtime(2, 1);
    net::TimeLimits limits;
    limits.idle = std::chrono::seconds(2);
    std::thread producer;
    auto listener = MediaListener::start(
        runtime.io(),
        [&](MediaRequest, std::function<void(MediaAnswer)> done) {
          std::vector<net::Header> headers{{"content-length", std::to_string(medium.size())}};
          if (c.form == Form::Whole) return done(MediaAnswer{200, headers, medium});
          auto stream = std::make_shared<MediaStream>(MediaAnswer{502, {}, ""});
          if (c.form == Form::StreamInOnePiece) {
            stream->offer(medium, [] {});
            stream->finish(true);
            return done(MediaAnswer{200, headers, "", stream});
          }
          done(MediaAnswer{200, headers, "", stream});
          producer = std::thread([&, stream] {
            HeldBack held;
            const net::Resume resume = held.resume();
            for (std::size_t at = 0; at < medium.size();) {
              const net::Pace pace = stream->offer(std::string_view(medium).substr(at, kPiece), resume);
              if (pace == net::Pace::Stop) return;
              if (pace == net::Pace::Hold) {
                held.wait();
                continue;
              }
              at += kPiece;
            }
            stream->finish(true);
          });
        },
        limits);
    ASSERT_TRUE(listener);
    const std::string base = listener->base_url().substr(listener->origin().size());
    PacedReader reader(listener->port(), "GET " + base + "m1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(listener->port()) + "\r\n\r\n");
    if (c.keeps_reading) {
      reader.read_at_pace(kPiece, kGap);
      EXPECT_EQ(reader.body().size(), medium.size())
          << "longest wait for a piece: "
          << std::chrono::duration_cast<std::chrono::milliseconds>(reader.longest_wait).count() << " ms";
      EXPECT_TRUE(reader.body() == medium);
    } else {
      reader.read_until_body(0);
      ASSERT_TRUE(reader.head_end()) << reader.got.substr(0, 200);
      // Nothing more is taken until the listener has let the connection go.
      EXPECT_TRUE(eventually([&] { return server_sockets(listener->port()).size() == 1; }, kPatience));
      EXPECT_TRUE(reader.ends_within(kPatience));
      EXPECT_LT(reader.body().size(), medium.size());
    }
    if (producer.joinable()) producer.join();
  }
}

// Once the reader's socket is attached, a chunk with nothing waiting before it
// goes to the socket on the producer's own thread, whether or not the reader
// is waiting for more; only what the socket does not take waits, and later
// chunks queue behind it until the reader has flushed it.
TEST(MediaStreamSocket, ChunksGoStraightToTheSocketUnlessSomethingWaitsBeforeThem) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  struct Closer {
    int* fds;
    ~Closer() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
  } closer{pair};
  int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto drain = [&] {
    std::string got;
    std::array<char, 65536> chunk;
    for (ssize_t n; (n = ::recv(pair[1], chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;) got.append(chunk.data(), n);
    return got;
  };
  const net::Resume nothing = [] {};

  MediaStream stream(MediaAnswer{502, {}, ""});
  stream.attach(pair[0]);
  // The reader is busy elsewhere (it never asked to be woken).
  EXPECT_EQ(stream.offer("first", nothing), net::Pace::Take);
  EXPECT_EQ(drain(), "first");

  // More than the socket takes: the rest waits, and so does what follows it.
  std::string big(1 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 24);
  EXPECT_EQ(stream.offer(big.substr(0, 200000), nothing), net::Pace::Take);
  EXPECT_EQ(stream.offer(big.substr(200000, 30000), nothing), net::Pace::Take);
  std::string got = drain();
  EXPECT_LT(got.size(), 230000u);
  for (int round = 0; round < 10000 && got.size() < 230000; ++round) {
    if (stream.flush().failed) break;
    got += drain();
  }
  EXPECT_TRUE(got == big.substr(0, 230000)) << got.size() << " bytes";
  const MediaStream::Flushed flushed = stream.flush();
  EXPECT_TRUE(flushed.drained);
  EXPECT_FALSE(flushed.failed || flushed.ended);

  // With nothing waiting again, the producer sends on its own once more.
  EXPECT_EQ(stream.offer("last", nothing), net::Pace::Take);
  EXPECT_EQ(drain(), "last");
}

}  // namespace
}  // namespace ornave
