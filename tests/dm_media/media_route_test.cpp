// The loopback route whole: listener, media handler and the fake service, the
// way the web view's media player uses it (ranges, HEAD, refusals).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dm_media/media_listener.h"
#include "dm_media/media_test_env.h"
#include "dm_media/paced_reader.h"
#include "dm_media/ranged_media.h"
#include "dm_media/raw_http.h"

namespace ornave {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::MediaEnv;
using testing::PacedReader;
using testing::raw_exchange;

class MediaRouteTest : public ::testing::Test {
 protected:
  MediaRouteTest() {
    for (int i = 0; i < 1000; ++i) body_.push_back(static_cast<char>('a' + i % 26));
    m_.service.on("GET", "/api/dm/messages/image",
                  [this](const FakeRequest& r) { return testing::ranged_media(r, body_, "audio/wav"); });
    listener_ = MediaListener::start(m_.env.runtime->io(), [this](MediaRequest r, std::function<void(MediaAnswer)> d) {
      serve_media_request(m_.env, std::move(r), std::move(d));
    });
  }
  std::string request(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    std::string target = listener_->base_url().substr(listener_->origin().size()) + path;
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener_->port()) + "\r\n" +
           extra + "\r\n";
  }

  MediaEnv m_;
  std::string body_;
  std::unique_ptr<MediaListener> listener_;
};

TEST_F(MediaRouteTest, RangesComeBackAsTheServiceAnswersThem) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::size_t first, length;
  } cases[] = {
      {"", 200, "", 0, 1000},
      {"Range: bytes=0-\r\n", 206, "bytes 0-999/1000", 0, 1000},
      {"Range: bytes=500-599\r\n", 206, "bytes 500-599/1000", 500, 100},
      {"Range: bytes=-10\r\n", 206, "bytes 990-999/1000", 990, 10},
      {"Range: bytes=2000-\r\n", 416, "bytes */1000", 0, 0},
  };
  for (const auto& c : cases) {
    auto a = raw_exchange(listener_->port(), request("m1", c.range));
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.header("content-range").value_or(""), c.content_range) << c.range;
    EXPECT_EQ(a.all("content-length"), std::vector<std::string>{std::to_string(c.length)}) << c.range;
    EXPECT_EQ(a.header("accept-ranges"), "bytes") << c.range;
    EXPECT_EQ(a.header("content-type"), "audio/wav") << c.range;
    EXPECT_EQ(a.body, body_.substr(c.first, c.length)) << c.range;
  }
  auto reqs = m_.service.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[2].header("range"), "bytes=500-599");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer tok");
}

TEST_F(MediaRouteTest, HeadAndErrorsTravelTheSameRoad) {
  auto head = raw_exchange(listener_->port(), request("m1", "", "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "1000");
  EXPECT_EQ(head.body, "");

  EXPECT_EQ(raw_exchange(listener_->port(), request("ab.cd")).status, 400);
  m_.auth.replace("", "");
  auto no_session = raw_exchange(listener_->port(), request("m1"));
  EXPECT_EQ(no_session.status, 401);
  EXPECT_EQ(no_session.header("access-control-allow-origin"), "*");
  EXPECT_EQ(m_.service.requests().size(), 1u);  // only the HEAD went upstream
}

// The answer is passed on while it arrives: the first half of a medium
// reaches the player while the service still holds back (or never sends) the
// second, under the length the service announced.
TEST_F(MediaRouteTest, ALongAnswerIsPassedOnWhileItArrives) {
  const std::string medium(2 << 20, 'm');
  for (auto fault : {FakeResponse::Fault::StallMidBody, FakeResponse::Fault::DropMidBody}) {
    m_.service.on("GET", "/api/dm/messages/image", [&](const FakeRequest&) {
      FakeResponse r = FakeResponse::text(200, medium, "audio/wav");
      r.fault = fault;
      return r;
    });
    PacedReader reader(listener_->port(), request("m1"));
    reader.read_until_body(medium.size() / 2);
    EXPECT_EQ(reader.head().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reader.head();
    EXPECT_NE(reader.head().find("Content-Length: " + std::to_string(medium.size()) + "\r\n"), std::string::npos)
        << reader.head();
    EXPECT_EQ(reader.body(), medium.substr(0, medium.size() / 2));
    if (fault == FakeResponse::Fault::DropMidBody) {
      reader.read_until_body(medium.size());
      EXPECT_TRUE(reader.closed);  // short of the announced length
      EXPECT_EQ(reader.body().size(), medium.size() / 2);
    }
  }
}

// A player that stops reading holds the download back instead of the route
// taking the rest of the medium into memory; once it reads on, the medium
// arrives whole and in order.
TEST_F(MediaRouteTest, ASlowReaderHoldsTheDownloadBack) {
  std::string medium(64 << 20, '\0');
  for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<char>((i * 2654435761u) >> 24);
  m_.service.on("GET", "/api/dm/messages/image",
                [&](const FakeRequest& r) { return testing::ranged_media(r, medium, "audio/wav"); });
  PacedReader reader(listener_->port(), request("m1"));
  reader.read_until_body(64 * 1024);
  ASSERT_TRUE(reader.head_end());
  // Wait until the service can hand over no more.
  std::size_t sent = 0;
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::size_t now = m_.service.bytes_sent();
    still = now == sent ? still + 1 : 0;
    sent = now;
  }
  EXPECT_LT(sent, medium.size() / 2) << sent << " bytes went upstream";
  reader.read_until_body(medium.size());
  EXPECT_FALSE(reader.body().size() < medium.size() && reader.closed);
  EXPECT_TRUE(reader.body() == medium) << reader.body().size() << " bytes";
}

}  // namespace
}  // namespace ornave
