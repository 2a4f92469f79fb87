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
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "dm_media/raw_http.h"
#include "dm_media/server_sockets.h"
#include "lib/loopback_listener.h"
#include "lib/runtime.h"

namespace ornave {
namespace {

using testing::eventually;
using testing::raw_exchange;
using testing::server_sockets;
using testing::SilentConnections;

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
  ASSERT_TRUE(eventually([&] { return server_sockets(listener_->port()).size() == 2; }));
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
    EXPECT_TRUE(eventually([&] { return server_sockets(port).size() <= kMaxListenerConnections + 1; }))
        << server_sockets(port).size();
  }
  EXPECT_TRUE(eventually([&] { return server_sockets(port).size() == 1; })) << server_sockets(port).size();
}

// Silent and half-sent heads do not hold a connection for long.
TEST_F(MediaListenerTest, IdleAndHalfSentHeadsAreClosedPromptly) {
  SilentConnections held(listener_->port(), 2);
  asio::write(*held.sockets[1], asio::buffer(std::string("GET /") + token() + "/abc HTTP/1.1\r\nHost: "));
  ASSERT_TRUE(eventually([&] { return server_sockets(listener_->port()).size() == 3; }));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (server_sockets(listener_->port()).size() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server_sockets(listener_->port()).size(), 1u);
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
      {"host by name", "GET /" + t + "/abc HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n"},
      {"rebound name", "GET /" + t + "/abc HTTP/1.1\r\nHost: evil.example:" + p + "\r\n\r\n"},
      {"host without port", "GET /" + t + "/abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"no host", "GET /" + t + "/abc HTTP/1.1\r\n\r\n"},
      {"two hosts", "GET /" + t + "/abc HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n\r\n"},
      {"absolute form", get("http://127.0.0.1:" + p + "/" + t + "/abc")},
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

TEST_F(MediaListenerTest, MalformedAndOversizedHeads) {
  EXPECT_EQ(raw_exchange(listener_->port(), "GARBAGE\r\n\r\n").status, 400);
  EXPECT_EQ(raw_exchange(listener_->port(), "GET / HTTP/1.1\r\n folded\r\n\r\n").status, 400);
  std::string huge = get("/" + token() + "/abc", "X-Pad: " + std::string(20000, 'a') + "\r\n");
  EXPECT_EQ(raw_exchange(listener_->port(), huge).status, 431);
  EXPECT_TRUE(seen().empty());
}

TEST_F(MediaListenerTest, AnAnswerThatNeverComesBecomes502) {
  drop_ = true;
  EXPECT_EQ(raw_exchange(listener_->port(), get("/" + token() + "/abc")).status, 502);
}

TEST_F(MediaListenerTest, StopsAcceptingWhenDestroyed) {
  unsigned short port = listener_->port();
  listener_.reset();
  // The close is posted to the listener's strand: give a loaded machine time.
  asio::error_code ec;
  for (int i = 0; i < 100 && !ec; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  }
  EXPECT_TRUE(ec);
}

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
    std::chrono::milliseconds late;  // before the reader reads at all
    std::size_t bite;                // the most it reads at once, 0 for no limit
    std::size_t chunk;               // the producer's largest chunk
    bool holds;                      // the producer must have been held back
  };
  const Case cases[] = {
      {"late reader", std::chrono::milliseconds(300), 0, 16384, true},
      {"small bites", std::chrono::milliseconds(0), 7000, 40000, false},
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
        std::mutex m;
        std::condition_variable cv;
        bool resumed = false;
        net::Resume resume = [&] {
          std::lock_guard lock(m);
          resumed = true;
          cv.notify_one();
        };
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
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return resumed; });
          resumed = false;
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
    std::this_thread::sleep_for(c.late);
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
    if (c.holds) {
      EXPECT_GT(holds.load(), 0);
    }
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
