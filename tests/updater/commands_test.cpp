// check_update and install_update against the fake update site over TLS. The
// install cases here all stop before the swap (this test program must not
// replace itself); e2e_test.cpp covers the replacement.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "fake_service/held_answer.h"
#include "fake_service/routes_update.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/host_handle.h"
#include "lib/runtime.h"
#include "updater/commands.h"
#include "updater/fetch.h"
#include "updater/package_check.h"
#include "updater/test_util.h"
#include "updater/texts.h"

namespace ornave::updater {
namespace {

using namespace std::chrono_literals;
using ornave::testing::FakeRequest;
using ornave::testing::FakeResponse;
using ornave::testing::FakeService;
using ornave::testing::HeldAnswer;
using ornave::testing::UpdateSite;
using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the bound check_update and install_update bodies as coroutines on a real task runtime and
// compares the settled result, the floor file and the requests the fake service saw. The fixture
// fills one CommandEnv from its host, runtime, site and key; a test changes the site or the
// environment and then uses start() or call(). Timing cases hold an answer or a folder lookup back
// until the test releases it. The hosts abort on handing over the single instance and on exit, so
// a case that reached the swap would end the test program with a crash.
class TestHost final : public HostHandle {
 public:
  explicit TestHost(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::string app_version() const override { return "0.1.73"; }
  std::filesystem::path config_dir() const override { return dir_; }
  // Runs the callback at once on the calling thread, as there is no UI loop here.
  void post_to_ui(std::function<void()> f) override { f(); }
  void release_single_instance() override { std::abort(); }
  Status reclaim_single_instance() override { std::abort(); }
  [[noreturn]] void exit_process(int) override { std::abort(); }  // never reached in these tests

 private:
  std::filesystem::path dir_;
};

// Holds everything a command needs. The configuration folder is only a path below the temporary
// folder: nothing here creates it, so a test can tell from its existence whether a command has
// written there.
class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() : host_(dir_ / "com.brastmoor.tidewrendesktop"), runtime_(2, 2) {
    bind_update_commands(table_);
    // The environment keeps plain pointers to the runtime and the host, so both must outlive every
    // call made with it.
    env_.runtime = &runtime_;
    env_.host = &host_;
    env_.ca_file = FakeService::ca_file();
    env_.update_manifest_url = site_.manifest_url();
    env_.update_public_key = key_.public_key();
  }

  // Starts a command without waiting and returns a future for its result, for tests that act while
  // it runs. The coroutine uses env_ by reference, so a change to env_ before the future is ready
  // can reach a running command.
  std::future<std::optional<Result<Json>>> start(const char* command) {
    const TaskBody* body = table_.lookup(command)->task;
    auto call = [this, body]() -> asio::awaitable<std::optional<Result<Json>>> {
      co_return co_await (*body)(CommandArgs{}, env_);
    };
    // co_spawn keeps its own copy of the callable, so the captures stay valid after start() has
    // returned.
    return asio::co_spawn(runtime_.io(), call, asio::use_future);
  }
  // Blocks the test thread until the command settles. It dereferences the optional unchecked, so
  // it is for commands that settle with a result.
  Result<Json> call(const char* command) { return *start(command).get(); }

  // Serves a manifest whose Linux members are present but can't pass an install: "00" is two hex
  // digits where a SHA-256 has 64. A check looks only for their presence and offers the version;
  // an install stops at the digest at the latest. Without them the manifest has a Windows package
  // only and offers nothing.
  void serve(const std::string& version, bool with_linux_package = true) {
    nlohmann::json m = {{"version", version}, {"url", "w"}, {"sha256", "ws"}, {"signature", "wg"}};
    if (with_linux_package) {
      m["linux"] = site_.package_url();
      m["linuxSha256"] = "00";
      m["linuxSignature"] = "AAAA";
    }
    site_.set_manifest_json(m);
  }
  std::filesystem::path floor_file() const { return host_.config_dir() / "installed_version_floor"; }

  // Order matters from here on: host_ is built from dir_ and site_ from svc_, and members are
  // initialised in the order of declaration.
  TempDir dir_;
  TestHost host_;
  FakeService svc_;
  UpdateSite site_{svc_};
  TaskRuntime runtime_;
  CommandTable table_;
  CommandEnv env_;
  MinisignKey key_;
};

// An offer is the version string exactly as the manifest writes it, leading space and "v"
// included; no offer is a JSON null, not an error. The version must be above both the running
// 0.1.73 and the floor: 0.1.80 is refused with a floor of 9999 and also with a floor of 0.1.80.
TEST_F(UpdateCommands, CheckOffersOnlyANewerVersionWithACompletePackageOfThisPlatform) {
  struct Case {
    const char* name;
    nlohmann::json manifest;
    const char* floor;  // nullptr: no floor file
    Json expected;
  };
  const std::string pkg = site_.package_url();
  const Case cases[] = {
      {"newer, kept as written",
       {{"version", " v0.1.80"}, {"linux", pkg}, {"linuxSha256", "a"}, {"linuxSignature", "b"}},
       nullptr,
       " v0.1.80"},
      {"same version",
       {{"version", "0.1.73"}, {"linux", pkg}, {"linuxSha256", "a"}, {"linuxSignature", "b"}},
       nullptr,
       nullptr},
      {"Windows package only",
       {{"version", "0.1.80"}, {"url", "u"}, {"sha256", "a"}, {"signature", "b"}},
       nullptr,
       nullptr},
      {"no signature", {{"version", "0.1.80"}, {"linux", pkg}, {"linuxSha256", "a"}}, nullptr, nullptr},
      {"floor above the manifest",
       {{"version", "0.1.80"}, {"linux", pkg}, {"linuxSha256", "a"}, {"linuxSignature", "b"}},
       "9999",
       nullptr},
      {"floor equal to the manifest",
       {{"version", "0.1.80"}, {"linux", pkg}, {"linuxSha256", "a"}, {"linuxSignature", "b"}},
       " 0.1.80\n",
       nullptr},
  };
  for (const auto& c : cases) {
    // Without this the floor left by one case would decide the next.
    std::filesystem::remove_all(host_.config_dir());
    if (c.floor) {
      std::filesystem::create_directories(host_.config_dir());
      write_file(floor_file(), c.floor);
    }
    site_.set_manifest_json(c.manifest);
    Result<Json> r = call("check_update");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
    EXPECT_EQ(*r, c.expected) << c.name;
    // A check without a floor file writes the running version there; an existing file keeps its
    // bytes, even the white space of " 0.1.80\n".
    EXPECT_EQ(read_file(floor_file()), c.floor ? c.floor : "0.1.73") << c.name;
  }
  EXPECT_EQ(site_.package_requests(), 0);
}

TEST_F(UpdateCommands, TheManifestIsFetchedAfreshWithoutCaches) {
  serve("0.1.80");
  ASSERT_TRUE(call("check_update").ok());
  // The "t" parameter is a clock reading in milliseconds, so two checks within the same
  // millisecond could send equal values and fail the last expectation.
  std::this_thread::sleep_for(5ms);
  // An address that already has a query must get "t" joined with "&"; the first call covers the
  // plain address, where "t" is the whole query.
  env_.update_manifest_url = site_.manifest_url() + "?channel=stable";
  ASSERT_TRUE(call("check_update").ok());

  auto requests = svc_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, UpdateSite::kManifestPath);
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_EQ(r.header("pragma"), "no-cache");
    EXPECT_EQ(r.header("authorization"), std::nullopt);
  }
  const auto t0 = requests[0].query_value("t");
  ASSERT_TRUE(t0.has_value());
  EXPECT_EQ(requests[0].query, "t=" + *t0);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Shows that "t" is the current time and not just a changing number; a minute of slack covers a
  // slow machine.
  EXPECT_LE(std::llabs(std::stoll(*t0) - now), 60'000);
  EXPECT_TRUE(requests[1].query.starts_with("channel=stable&t=")) << requests[1].query;
  EXPECT_NE(requests[1].query_value("t"), t0);
}

TEST_F(UpdateCommands, ManifestFailuresRejectBothCommandsWithTheReadersText) {
  // An error status is not a failure by itself.
  site_.set_manifest(FakeResponse::json(
      404, {{"version", "0.1.80"}, {"linux", site_.package_url()}, {"linuxSha256", "a"}, {"linuxSignature", "b"}}));
  // The body decides, not the status: a 404 that carries a complete manifest still offers its
  // version.
  EXPECT_EQ(*call("check_update"), "0.1.80");

  site_.set_manifest(FakeResponse::text(200, "<html>Not here</html>", "text/html"));
  for (const char* command : {"check_update", "install_update"}) {
    Result<Json> r = call(command);
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_NE(r.error().text.find("parse error"), std::string::npos) << r.error().text;
  }
  // Written as raw text because a JSON object built in code can't hold the same key twice.
  site_.set_manifest(FakeResponse::text(200, R"({"version":"1","url":"a","url":"b"})", "application/json"));
  EXPECT_EQ(call("check_update").error().text, "duplicate field `url`");
}

// Nothing is expected to listen on port 1 of loopback, so the connection fails. The floor is
// written only once a manifest has been read, so a failed fetch must not even create the folder.
TEST_F(UpdateCommands, AnUnreachableManifestCreatesNoFloorFile) {
  env_.update_manifest_url = "https://127.0.0.1:1/desktop/portable-latest.json";
  for (const char* command : {"check_update", "install_update"}) {
    Result<Json> r = call(command);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find("127.0.0.1:1"), std::string::npos) << r.error().text;
  }
  EXPECT_FALSE(std::filesystem::exists(host_.config_dir()));
}

// The whole-exchange limits of the update's two fetches, as every host's
// environment starts with them.
TEST_F(UpdateCommands, TheUpdatesFetchesKeepTheirWholeExchangeLimits) {
  // Taken from a fresh CommandEnv and not from env_, so that the values checked are the defaults.
  const net::TimeLimits limits = CommandEnv{}.net_limits;
  struct Case {
    const char* fetch;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {"manifest", limits.manifest, 10s},
      {"package", limits.package, 300s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.limit, c.expected) << c.fetch;
}

// The manifest's limit ends a manifest that never comes, though nothing else
// would: with the answer held back (HeldAnswer), the check has failed before
// a sibling check with an idle limit five times the manifest limit gave up.
TEST_F(UpdateCommands, ASlowManifestRunsIntoItsWholeExchangeLimit) {
  constexpr auto kManifestLimit = 200ms;
  HeldAnswer held(svc_);
  svc_.on("GET", UpdateSite::kManifestPath, [&](const FakeRequest& r) {
    return held.hold(r, FakeResponse::json(200, {{"version", "0.1.80"}}));
  });
  // With an hour for idle and first byte, only the 200 ms manifest limit can end this check in the
  // time the test runs.
  env_.net_limits = {.connect = 10s, .idle = 1h, .first_byte = 1h, .manifest = kManifestLimit};
  CommandEnv sibling_env = env_;
  sibling_env.update_manifest_url = svc_.other_origin_url() + UpdateSite::kManifestPath;
  // The reverse of the limits above: here the idle limits end the sibling after 5 * 200 ms = 1 s,
  // while its manifest limit is out of reach. The sibling thus serves as a clock that runs under
  // the same load as the check.
  sibling_env.net_limits = {
      .connect = 10s, .idle = 5 * kManifestLimit, .first_byte = 5 * kManifestLimit, .manifest = 1h};
  const TaskBody* check = table_.lookup("check_update")->task;
  auto sibling = [&]() -> asio::awaitable<std::optional<Result<Json>>> {
    co_return co_await (*check)(CommandArgs{}, sibling_env);
  };

  auto race = held.race([&] { return start("check_update"); },
                        [&] { return asio::co_spawn(runtime_.io(), sibling, asio::use_future); });
  ASSERT_TRUE(race.call.has_value()) << "the manifest request never reached the service";
  const Result<Json>& got = **race.call;
  ASSERT_FALSE(got.ok()) << "the check outlasted its limit and got the answer";
  // Only the start is compared, and without a closing bracket, because the address in the text
  // goes on with the "t" query.
  EXPECT_TRUE(got.error().text.starts_with("error sending request for url (" + site_.manifest_url()))
      << got.error().text;
  // Waits for the sibling to end before the test returns, as its coroutine refers to sibling_env
  // and check, which are locals.
  const std::optional<Result<Json>> sibling_got = race.sibling->get();
  EXPECT_FALSE(sibling_got && sibling_got->ok()) << "the sibling got an answer that never comes";
}

// Chunked framing with no length ahead: only the pieces show the size.
FakeResponse chunked(int status, const std::string& body) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string framed;
  // An empty body skips the loop and sends only the final zero chunk. A body of 300,000 bytes
  // becomes four pieces of 65,536 and one of 37,856.
  for (std::size_t at = 0; at < body.size(); at += kChunk) {
    const std::string piece = body.substr(at, kChunk);
    std::ostringstream size;
    // Chunk sizes are hexadecimal on the wire: 65,536 goes out as 10000 and 37,856 as 93e0.
    size << std::hex << piece.size();
    framed += size.str() + "\r\n" + piece + "\r\n";
  }
  framed += "0\r\n\r\n";
  FakeResponse r = FakeResponse::text(status, std::move(framed), "application/octet-stream");
  r.headers.emplace_back("Transfer-Encoding", "chunked");
  return r;
}

// Both bounds include their own value: a body of exactly that size is read, one byte more fails.
// Each size is sent with a length and in chunks, since a limit that looked only at the announced
// length would let a chunked body through.
TEST_F(UpdateCommands, ABodyPastItsBoundEndsTheFetchWithTheClientsText) {
  // A manifest padded with white space to the size wanted: still a manifest.
  auto manifest_of_size = [&](std::size_t size) {
    std::string body = nlohmann::json{
        {"version", "0.1.80"},
        {"linux", site_.package_url()},
        {"linuxSha256", "a"},
        {"linuxSignature",
         "b"}}.dump();
    // JSON allows trailing white space, so the padding leaves the manifest valid. The size must
    // not be below that of the dumped text, or resize would cut the JSON.
    body.resize(size, ' ');
    return body;
  };
  struct ManifestCase {
    std::size_t size;
    bool framed_by_length;
    bool read;
  };
  const ManifestCase manifests[] = {
      {kMaxManifestBytes, true, true},
      {kMaxManifestBytes + 1, true, false},
      {kMaxManifestBytes, false, true},
      {kMaxManifestBytes + 1, false, false},
  };
  for (const auto& c : manifests) {
    const std::string body = manifest_of_size(c.size);
    site_.set_manifest(c.framed_by_length ? FakeResponse::text(200, body, "application/json") : chunked(200, body));
    Result<Json> r = call("check_update");
    const std::string name = std::to_string(c.size) + (c.framed_by_length ? " with a length" : " chunked");
    if (c.read) {
      ASSERT_TRUE(r.ok()) << name << ": " << r.error().text;
      EXPECT_EQ(*r, "0.1.80") << name;
    } else {
      // No part of an oversized manifest is used, although its first bytes already hold a complete
      // object.
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(r.error().text, "error decoding response body") << name;
    }
  }

  // The package's bound works the same way; a small one here stands for it.
  constexpr std::size_t kCap = 300'000;
  const std::string url = site_.package_url();
  for (const bool framed_by_length : {true, false}) {
    // 300,000 bytes pass; 300,001 and 1,200,000 fail, so both a body just over the bound and one
    // far over it are covered.
    for (const std::size_t size : {kCap, kCap + 1, 4 * kCap}) {
      const std::string bytes(size, 'p');
      site_.set_package_response(framed_by_length ? FakeResponse::text(200, bytes, "application/octet-stream")
                                                  : chunked(200, bytes));
      // The coroutine refers to locals of this loop; the get() below waits for it to finish before
      // they go.
      auto download = [&]() -> asio::awaitable<std::optional<Result<net::HeldText>>> {
        co_return co_await download_package(env_, url, kCap);
      };
      Result<net::HeldText> r = *asio::co_spawn(runtime_.io(), download, asio::use_future).get();
      const std::string name = std::to_string(size) + (framed_by_length ? " with a length" : " chunked");
      if (size <= kCap) {
        ASSERT_TRUE(r.ok()) << name << ": " << r.error().text;
        EXPECT_EQ(r->text.size(), size) << name;
      } else {
        ASSERT_FALSE(r.ok()) << name;
        // The package download reports a body past its bound with other words than the manifest
        // fetch, and names the address.
        EXPECT_EQ(r.error().text, "error reading response body for url (" + url + ")") << name;
      }
    }
  }
}

// Opening a pipe for reading normally blocks until someone opens it for writing, and here nobody
// does. The check must see that the path is no regular floor file and go on without one.
TEST_F(UpdateCommands, ACheckSettlesWithAPipeInTheFloorsPlace) {
  serve("0.1.80");
  std::filesystem::create_directories(host_.config_dir());
  ASSERT_EQ(::mkfifo(floor_file().c_str(), 0600), 0);
  // Started without waiting, so that the test keeps control if the check hangs.
  auto check = start("check_update");
  // Far above the check's own time: only a check that waits on the pipe
  // misses it. If it does, a writer frees it and the test fails.
  if (check.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the check waits on the pipe";
    testing::release_fifo_reader(floor_file());
  }
  Result<Json> r = *check.get();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "0.1.80") << "a pipe is no floor";
}

// An install first goes through the check, which writes the running version as the floor, and then
// downloads, measures and hashes the package. Each case fails one step later or in another way,
// and the floor must still be 0.1.73, not the 0.1.80 on offer.
TEST_F(UpdateCommands, InstallStopsAtTheFirstFailingStepWithoutRaisingTheFloor) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string rejection;  // empty: the HTTP client's text
  };
  const Case cases[] = {
      {"unreachable package",
       [&] {
         site_.set_manifest_json({{"version", "0.1.80"},
                                  {"linux", "https://127.0.0.1:1/pkg"},
                                  {"linuxSha256", "a"},
                                  {"linuxSignature", "b"}});
       },
       ""},
      {"999,999 bytes",
       [&] {
         serve("0.1.80");
         // One byte below the smallest size accepted. The next case, at 1,000,000 bytes, gets past
         // the size check and fails on the digest, which shows the order of the two.
         site_.set_package(std::string(999'999, 'x'));
       },
       std::string(texts::kTooSmall)},
      {"a million bytes, wrong digest",
       [&] {
         serve("0.1.80");
         site_.set_package(std::string(1'000'000, 'x'));
       },
       std::string(texts::kDigestMismatch)},
      {"a 404 page is a package too",
       [&] {
         serve("0.1.80");
         site_.set_package("");
       },
       std::string(texts::kTooSmall)},
  };
  for (const auto& c : cases) {
    // Gives each case a missing floor file, so that the 0.1.73 found at the end was written by
    // this install.
    std::filesystem::remove_all(host_.config_dir());
    c.arrange();
    Result<Json> r = call("install_update");
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.rejection.empty()) {
      // The client's exact words are left open; only the address it could not reach must appear.
      EXPECT_NE(r.error().text.find("127.0.0.1:1"), std::string::npos) << r.error().text;
    } else {
      EXPECT_EQ(r.error().text, c.rejection) << c.name;
    }
    EXPECT_EQ(read_file(floor_file()), "0.1.73") << c.name;
  }
}

// Having nothing to install is a success with null, not an error. Both ways there are tried: a
// version equal to the running one, and a newer one without a Linux package.
TEST_F(UpdateCommands, InstallWithNothingNewerResolvesNullAndDownloadsNothing) {
  serve("0.1.73");
  EXPECT_EQ(*call("install_update"), nullptr);
  serve("0.1.80", /*with_linux_package=*/false);
  EXPECT_EQ(*call("install_update"), nullptr);
  EXPECT_EQ(site_.package_requests(), 0);
}

TEST_F(UpdateCommands, ABuildWithoutAKeyChecksButRefusesToInstallBeforeAnyRequest) {
  // An empty key stands for a build that has none. It must be cleared before the calls, which read
  // it from env_.
  env_.update_public_key.clear();
  serve("0.1.80");
  site_.set_package(std::string(1'000'000, 'x'));
  EXPECT_EQ(*call("check_update"), "0.1.80");
  // Counted after the check, whose own manifest request must not be mistaken for one from the
  // install.
  const std::size_t after_check = svc_.requests().size();

  Result<Json> r = call("install_update");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, texts::kNoUpdateKey);
  EXPECT_TRUE(r.error().text.starts_with("no_update_key:")) << "the page looks for the code word";
  EXPECT_EQ(svc_.requests().size(), after_check) << "not even the manifest is fetched";
  EXPECT_EQ(site_.package_requests(), 0);
  EXPECT_EQ(read_file(floor_file()), "0.1.73");
}

// A host whose folder lookup (a file system call: the folder is made on
// demand) takes until the test lets it go, as on a disk that does not answer.
class SlowDiskHost final : public HostHandle {
 public:
  explicit SlowDiskHost(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::string app_version() const override { return "0.1.73"; }
  // Reports that it has been entered, then blocks its thread until release(). The wait gives up
  // the mutex, so release() and wait_until_entered() can take it meanwhile. Once released_ is set
  // it stays set, and later lookups return at once.
  std::filesystem::path config_dir() const override {
    std::unique_lock lock(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
    return dir_;
  }
  void post_to_ui(std::function<void()> f) override { f(); }
  void release_single_instance() override { std::abort(); }
  Status reclaim_single_instance() override { std::abort(); }
  [[noreturn]] void exit_process(int) override { std::abort(); }

  // Returns false if no lookup has begun within the limit. A lookup that began earlier counts too,
  // since entered_ is never reset.
  bool wait_until_entered(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::filesystem::path dir_;
  // Mutable because config_dir() is const in the interface but has to lock, signal and record its
  // entry.
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable bool entered_ = false;
  bool released_ = false;
};

TEST_F(UpdateCommands, AFloorReadThatTakesItsTimeHoldsNoWorker) {
  serve("0.1.80");
  SlowDiskHost slow(host_.config_dir());
  // With a single worker, a folder lookup made on it would stop every other coroutine of this
  // runtime, which makes the fault visible at once; a second worker could hide it.
  TaskRuntime one_worker(1, 2);
  CommandEnv env = env_;
  env.runtime = &one_worker;
  env.host = &slow;
  // Whatever happens below, the held call goes on before the runtime joins.
  struct ReleaseOnExit {
    SlowDiskHost& host;
    // Runs before one_worker is destroyed, since locals go in reverse order. A failed ASSERT
    // leaves the test early and relies on this.
    ~ReleaseOnExit() { host.release(); }
  } release_on_exit{slow};
  const TaskBody* check = table_.lookup("check_update")->task;
  auto checked = asio::co_spawn(
      one_worker.io(),
      [&]() -> asio::awaitable<std::optional<Result<Json>>> { co_return co_await (*check)(CommandArgs{}, env); },
      asio::use_future);
  // Without this wait the other call could run before the lookup began, and the test would prove
  // nothing.
  ASSERT_TRUE(slow.wait_until_entered(60s)) << "the check reads the floor";

  // Any other asynchronous call meanwhile: it needs the one worker.
  auto other = asio::co_spawn(
      one_worker.io(), []() -> asio::awaitable<int> { co_return 1; }, asio::use_future);
  // Stored before the release, because afterwards the worker is free in any case.
  const bool other_ran = other.wait_for(60s) == std::future_status::ready;
  slow.release();
  EXPECT_TRUE(other_ran) << "the floor read held the worker";
  Result<Json> r = *checked.get();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, "0.1.80");
}

// A package answer that waits until the test lets it go, so that a call made
// meanwhile finds the first install running however slow the machine is. It
// lies on a service of its own: a service runs one handler at a time, so
// while this one waits its service answers nothing else, and the manifest
// stays available on the other.
class HeldPackage {
 public:
  HeldPackage() {
    svc_.on("GET", UpdateSite::kPackagePath, [this](const auto&) {
      std::unique_lock lock(m_);
      // Counted before the wait, so a test can tell that a request has arrived while its answer is
      // still held.
      ++requests_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      // Ten bytes are far below the smallest package, so a released install ends as too small and
      // never gets to the swap.
      return FakeResponse::text(200, std::string(10, 'x'), "application/octet-stream");
    });
  }
  ~HeldPackage() { release(); }  // before the service stops its thread
  std::string url() const { return svc_.base_url() + UpdateSite::kPackagePath; }
  bool wait_for_request(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [this] { return requests_ > 0; });
  }
  // Takes the lock because the handler counts on the service's thread.
  int requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  // The release is lasting: later requests are answered without waiting, which the second install
  // of the test below needs.
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  FakeService svc_;
  std::mutex m_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool released_ = false;
};

TEST_F(UpdateCommands, ASecondInstallWhileOneRunsIsRefused) {
  HeldPackage held;
  site_.set_manifest_json(
      {{"version", "0.1.80"}, {"linux", held.url()}, {"linuxSha256", "00"}, {"linuxSignature", "AAAA"}});
  auto first = start("install_update");
  // The second install must start only when the first is surely under way; the arrived package
  // request proves that.
  ASSERT_TRUE(held.wait_for_request(60s)) << "the first install asks for the package";

  Result<Json> second = call("install_update");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, texts::kInstallRunning);
  EXPECT_TRUE(call("check_update").ok()) << "checks may run meanwhile";

  held.release();
  EXPECT_EQ(first.get()->error().text, texts::kTooSmall);
  // The refused install made no package request of its own.
  EXPECT_EQ(held.requests(), 1);
  // Once the first has ended, a new install may start.
  EXPECT_EQ(call("install_update").error().text, texts::kTooSmall);
  // The new install got as far as the download, so the end of the first one, though a failure,
  // cleared the running state.
  EXPECT_EQ(held.requests(), 2);
}

}  // namespace
}  // namespace ornave::updater
