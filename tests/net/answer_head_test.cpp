// What every transfer takes of an answer's head and of its trailers: a head
// or trailer section that never ends, or one far larger than a service
// sends, fails in bounded memory on every path an answer takes, each with its
// own failure; a head within the bound gets through.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "dm_media/commands.h"
#include "dm_media/media_save.h"
#include "dm_media/media_listener.h"
#include "dm_media/media_test_env.h"
#include "dm_media/raw_http.h"
#include "lib/net/json_rows.h"
#include "net/await.h"
#include "net/peak_heap.h"
#include "platform/save_dialog.h"
#include "recorder/upload_chunk.h"
#include "updater/fetch.h"
#include "support/eventually.h"

namespace ornave::testing {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

constexpr const char* kImagePath = "/api/dm/messages/image";
constexpr const char* kAnswerPath = "/api/answer";

// Accepts the proposed name in `folder`, from a thread of its own as the
// real dialog answers from the UI thread; joined before it goes.
class AcceptingDialog : public SaveDialog {
 public:
  explicit AcceptingDialog(fs::path folder) : folder_(std::move(folder)) {}
  void ask(std::string suggested_name, std::function<void(Result<std::optional<std::string>>)> done) override {
    std::lock_guard lock(m_);
    answering_.emplace_back([done = std::move(done), path = (folder_ / suggested_name).string()] {
      done(std::optional<std::string>(path));
    });
  }
  ~AcceptingDialog() override {
    for (auto& t : answering_) t.join();
  }

 private:
  fs::path folder_;
  std::mutex m_;
  std::vector<std::thread> answering_;
};

template <class T>
T run_on_media_runtime(asio::awaitable<T> work) {
  return await_on(media_runtime().io(), std::move(work));
}

std::string text_of(const Result<Json>& r) { return r ? "ok" : r.error().text; }

class AnswerHead : public ::testing::Test {
 public:
  AnswerHead() : folder_(fs::temp_directory_path() / ("ornave-head-" + std::to_string(::getpid()))), dialog_(folder_) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    m_.env.save_dialog = &dialog_;
    // Not the default limits: the clients made for these tests (the process's
    // media client among them) show whose limits they keep.
    m_.env.net_limits = {.connect = 30s, .idle = 10s};
    m_.env.update_manifest_url = m_.service.base_url() + kAnswerPath;
    listener_ = MediaListener::start(m_.env.runtime->io(), [this](MediaRequest r, std::function<void(MediaAnswer)> d) {
      serve_media_request(m_.env, std::move(r), std::move(d));
    });
  }
  ~AnswerHead() override { fs::remove_all(folder_); }

  std::string command() {
    return text_of(run_task([](CommandEnv& e) -> Task {
      net::ServiceRequest req{.url = e.service_base_url + kAnswerPath};
      co_return co_await net::fetch_json(e, std::move(req));
    }(m_.env)));
  }
  std::string save() {
    CommandArgs a;
    a.put("msgId", std::string("m1"));
    a.put("fileName", std::string("voice.m4a"));
    return text_of(run_task(dm_media_save(std::move(a), m_.env)));
  }
  std::string scheme() {
    Served s = serve_and_wait(m_.env, MediaRequest{.path = "/m1"});
    return std::to_string(s.answer.status);
  }
  // "502", or the status and whether the body came whole.
  std::string listener() {
    const std::string base = listener_->base_url().substr(listener_->origin().size());
    RawAnswer a = raw_exchange(listener_->port(), "GET " + base + "m1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                      std::to_string(listener_->port()) + "\r\n\r\n");
    if (a.status != 200) return std::to_string(a.status);
    const bool chunked = a.header("transfer-encoding") == "chunked";
    bool cut = a.ending != Ending::Closed;
    if (chunked) cut = cut || !a.body.ends_with("0\r\n\r\n");
    if (auto length = a.header("content-length")) cut = cut || a.body.size() < std::stoul(*length);
    return cut ? "200 cut" : "200 whole";
  }
  std::string manifest() {
    auto r = run_on_media_runtime(updater::fetch_update_manifest(m_.env));
    return r ? "ok" : r.error().text;
  }
  std::string package() {
    auto r = run_on_media_runtime(updater::download_package(m_.env, m_.service.base_url() + kAnswerPath));
    return r ? "ok" : r.error().text;
  }
  // The upload reads no answer; what it saw of the exchange is what it logs.
  std::string upload() {
    std::vector<float> chunk(16000);  // one loud second at 16 kHz: past the loudness gate
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
    recorder::UploadTarget target{.url = m_.service.base_url() + kAnswerPath,
                                  .jwt = "tok",
                                  .participant_id = "p",
                                  .speaker = "s",
                                  .client = {.ca_file = FakeService::ca_file()}};
    std::string seen = "not sent";
    recorder::upload_chunk(
        [&seen](const net::Request& r, const net::ClientOptions& o) {
          auto sent = net::send_blocking(r, o);
          seen = sent ? "ok" : sent.error().text;
          return sent;
        },
        target, chunk, 16000);
    return seen;
  }

  MediaEnv m_;
  fs::path folder_;
  AcceptingDialog dialog_;
  std::unique_ptr<MediaListener> listener_;
};

TEST_F(AnswerHead, ALongHeadOrLongTrailersFailEveryPathInBoundedMemory) {
  const std::string decoding = "error decoding response body";
  struct Path {
    const char* name;
    std::function<std::string(AnswerHead&)> run;
    std::string past_head;      // a head past the bound
    std::string past_trailers;  // trailers past it: the head and body went through
  };
  const Path paths[] = {
      {"command", &AnswerHead::command, decoding, decoding},    // the client's text, as for a body
      {"save", &AnswerHead::save, "network", "body"},           // no answer, or its body broke off
      {"scheme", &AnswerHead::scheme, "502", "502"},            // both answer 502
      {"listener", &AnswerHead::listener, "502", "200 cut"},    // an answer under way breaks off
      {"manifest", &AnswerHead::manifest, decoding, decoding},  // the client's text, unchanged
      {"package", &AnswerHead::package, decoding, decoding},    // the same
      {"upload", &AnswerHead::upload, decoding, decoding},      // what it logs
  };
  using Fault = FakeResponse::Fault;
  struct Row {
    const char* name;
    Fault fault;
    std::size_t bytes;        // of filler lines
    std::string filler = "";  // one line of them; empty: the fake's own
    bool fails = true;
  };
  constexpr std::size_t kFar = std::size_t{64} << 20;  // endless, to a client that stops at its bound
  const Row rows[] = {
      {"a head that never ends", Fault::LongHead, kFar},
      {"a head of 1 MiB", Fault::LongHead, std::size_t{1} << 20},
      {"a head of many short lines", Fault::LongHead, 16 * 1024, "X-F: 1"},
      {"trailers that never end", Fault::LongTrailers, kFar},
      {"trailers of 1 MiB", Fault::LongTrailers, std::size_t{1} << 20},
      {"many short trailers", Fault::LongTrailers, 16 * 1024, "X-F: 1"},
      {"endless trailers that read as status lines", Fault::LongTrailers, kFar, "HTTP/1.1 200 OK: x"},
      {"a head and trailers within the bound", Fault::LongHead, 64 * 1024, "", false},
      {"trailers within the bound", Fault::LongTrailers, 64 * 1024, "", false},
  };
  for (const Row& row : rows) {
    // Within every path's bound on the body, the manifest's included.
    FakeResponse answer = FakeResponse::text(200, R"({"version":"1.0.0"})" + std::string(512 * 1024, ' '),
                                             "application/octet-stream");
    answer.fault = row.fault;
    answer.endless_cap = row.bytes;
    if (!row.filler.empty()) answer.filler = row.filler;
    m_.service.on("GET", kAnswerPath, [answer](const FakeRequest&) { return answer; });
    m_.service.on("POST", kAnswerPath, [answer](const FakeRequest&) { return answer; });
    m_.service.on("GET", kImagePath, [answer](const FakeRequest&) { return answer; });
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(row.name) + ", " + path.name);
      PeakHeap peak;
      const std::string got = path.run(*this);
      // The bound's own bytes, libcurl's copy of them and the body: nowhere
      // near what the service offers.
      EXPECT_LT(peak.growth(), std::size_t{48} << 20);
      const std::string& failure = row.fault == Fault::LongHead ? path.past_head : path.past_trailers;
      if (row.fails) {
        EXPECT_EQ(got, failure);
      } else {
        EXPECT_NE(got, failure);
        EXPECT_NE(got, "not sent");
      }
    }
  }
}

// A trailer that begins like a status line is one more trailer: the answer
// keeps the status, reason and headers of its head. (libcurl itself refuses
// a trailer line without a colon.)
TEST_F(AnswerHead, ATrailerThatReadsAsAStatusLineChangesNothing) {
  FakeResponse answer = FakeResponse::text(200, "{}", "application/json");
  answer.fault = FakeResponse::Fault::LongTrailers;
  answer.filler = "HTTP/1.1 500 Internal Server Error: x";
  answer.endless_cap = 1;
  m_.service.on("GET", kAnswerPath, [answer](const FakeRequest&) { return answer; });
  auto r = run_on_media_runtime([](CommandEnv& e) -> asio::awaitable<Result<net::Response, net::HttpError>> {
    auto client = net::make_client(e);
    net::Request req{.url = e.service_base_url + kAnswerPath};
    co_return co_await client.send(std::move(req));
  }(m_.env));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->header("content-type"), "application/json");
  EXPECT_EQ(r->body, "{}");
}

// The media client and the updater's keep the environment's limits: an
// answer that stops coming fails at their idle limit, while a call with the
// default limits, on the same stalled answer and begun before them, still
// waits.
TEST_F(AnswerHead, TheMediaAndUpdateClientsKeepTheEnvironmentsLimits) {
  ASSERT_LT(m_.env.net_limits.idle, net::TimeLimits{}.idle);
  FakeResponse stalled = FakeResponse::text(200, std::string(64 * 1024, 's'), "audio/wav");
  stalled.fault = FakeResponse::Fault::StallMidBody;
  m_.service.on("GET", kImagePath, [stalled](const FakeRequest&) { return stalled; });
  m_.service.on("GET", kAnswerPath, [stalled](const FakeRequest&) { return stalled; });
  const std::string package_url = m_.service.base_url() + kAnswerPath;  // outlives the download
  auto by_default = spawn_on(media_runtime().io(), [](std::string u) -> asio::awaitable<std::string> {
    net::Client client(media_runtime().io(), {.ca_file = FakeService::ca_file()});
    net::Request req{.url = u};
    auto r = co_await client.send(std::move(req));
    co_return r ? "an answer" : r.error().text;
  }(package_url));
  ASSERT_TRUE(eventually([&] { return m_.service.requests_to(kAnswerPath).size() == 1; }));

  auto media = std::make_shared<std::promise<int>>();
  serve_media_request(m_.env, MediaRequest{.path = "/m1"}, [media](MediaAnswer a) { media->set_value(a.status); });
  auto package = spawn_on(media_runtime().io(), updater::download_package(m_.env, package_url));
  // Guards against a hang only: the verdict is which call settles first.
  const auto guard = net::TimeLimits{}.idle * 3;
  auto media_status = media->get_future();
  ASSERT_EQ(media_status.wait_for(guard), std::future_status::ready);
  EXPECT_EQ(media_status.get(), 502);
  ASSERT_EQ(package.wait_for(guard), std::future_status::ready);
  auto r = package.get();
  EXPECT_EQ(r ? std::string("a package") : r.error().text, "error sending request for url (" + package_url + ")");
  EXPECT_EQ(by_default.wait_for(0s), std::future_status::timeout);
}

// A body its reader stopped before the end is not whole: the stream of a
// reader that went away ends incomplete, however the transfer ended.
TEST_F(AnswerHead, AStreamItsReaderLeftEndsIncomplete) {
  FakeResponse medium = FakeResponse::text(200, std::string(std::size_t{1} << 20, 'm'), "audio/wav");
  medium.repeat = 16;
  m_.service.on("GET", kImagePath, [medium](const FakeRequest&) { return medium; });
  std::promise<MediaAnswer> answered;
  serve_media_request(m_.env, MediaRequest{.path = "/m1", .streamed = true},
                      [&answered](MediaAnswer a) { answered.set_value(std::move(a)); });
  MediaAnswer answer = answered.get_future().get();
  ASSERT_EQ(answer.status, 200);
  ASSERT_TRUE(answer.stream);
  answer.stream->cancel();
  std::string taken;
  for (;;) {
    std::promise<void> ready;
    answer.stream->when_ready([&ready] { ready.set_value(); });
    ready.get_future().wait();
    const MediaStream::Taken t = answer.stream->take(taken);
    if (!t.ended) continue;
    EXPECT_FALSE(t.complete);
    break;
  }
}

}  // namespace
}  // namespace ornave::testing
