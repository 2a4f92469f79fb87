// dm_media_save with a scripted save dialog and the fake service: the checks
// in their order, what the dialog is offered, the download, every failure
// word, and that a failed download or write never harms an existing file.
#include "dm_media/media_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "dm_media/commands.h"
#include "dm_media/media_test_env.h"
#include "dm_media/repeated.h"
#include "lib/net/http.h"
#include "lib/temp_files.h"
#include "net/peak_heap.h"
#include "platform/save_dialog.h"

namespace ornave {
namespace {

namespace fs = std::filesystem;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::MediaEnv;
using testing::repeated;
using testing::run_task;

constexpr const char* kImagePath = "/api/dm/messages/image";

// Answers from another thread, as the real dialog does from the UI thread.
class ScriptedDialog : public SaveDialog {
 public:
  enum class Mode { Answer, Drop };
  void ask(std::string suggested_name, std::function<void(Result<std::optional<std::string>>)> done) override {
    {
      std::lock_guard lock(m_);
      asked.push_back(suggested_name);
    }
    if (mode == Mode::Drop) return;
    Result<std::optional<std::string>> a = answer;
    if (accept_in) a = std::optional<std::string>((*accept_in / suggested_name).string());
    std::lock_guard lock(m_);
    answering_.emplace_back([done = std::move(done), a = std::move(a)] { done(a); });
  }
  // Joined, so that nothing of an answer outlives the test.
  ~ScriptedDialog() override {
    std::vector<std::thread> answering;
    {
      std::lock_guard lock(m_);
      answering.swap(answering_);
    }
    for (auto& t : answering) t.join();
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m_);
    return asked;
  }

  Mode mode = Mode::Answer;
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  // Set: the user accepts the proposed name in this folder.
  std::optional<fs::path> accept_in;
  std::vector<std::string> asked;

 private:
  std::mutex m_;
  std::vector<std::thread> answering_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MediaSaveTest : public ::testing::Test {
 protected:
  MediaSaveTest() {
    m_.env.save_dialog = &dialog_;
    dir_ = fs::temp_directory_path() / ("ornave-save-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~MediaSaveTest() override {
    fs::remove_all(dir_);
    unsetenv("ORNAVE_MEDIA_LOG");
  }

  Result<Json> save(std::string msg_id, std::string file_name) {
    CommandArgs a;
    a.put("msgId", std::move(msg_id));
    a.put("fileName", std::move(file_name));
    return run_task(dm_media_save_within(std::move(a), m_.env, limits_));
  }
  void choose(const fs::path& p) { dialog_.answer = std::optional<std::string>(p.string()); }
  void upstream(FakeResponse r) {
    m_.service.on("GET", kImagePath, [r](const FakeRequest&) { return r; });
  }
  std::vector<fs::path> folder() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }

  // The bytes of the save's temporary files in the folder now.
  std::uint64_t temporaries_size() {
    std::uint64_t size = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (is_temporary_name(e.path().filename().native())) size += fs::file_size(e.path());
    return size;
  }

  MediaEnv m_;
  ScriptedDialog dialog_;
  fs::path dir_;
  SaveLimits limits_;
};

TEST_F(MediaSaveTest, SavesTheWholeBodyAndAnswersThePath) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  upstream(FakeResponse::text(200, "RIFF-audio-bytes", "audio/wav"));
  fs::path target = dir_ / "voice.wav";
  choose(target);
  ::testing::internal::CaptureStderr();
  auto r = save("m-1", "..\\a:b.m4a");
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, Json(target.string()));
  EXPECT_EQ(read_file(target), "RIFF-audio-bytes");
  EXPECT_EQ(dialog_.names(), std::vector<std::string>{"_a_b.m4a"});
  auto reqs = m_.service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/dm/messages/image?msg=m-1");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("x-workspace-id"), "ws1");
  EXPECT_EQ(reqs[0].header("range"), std::nullopt);
  EXPECT_EQ(log, "[dmmedia] save ok bytes=16 → " + target.string() + "\n");
  EXPECT_EQ(folder(), std::vector<fs::path>{"voice.wav"});  // no temporary left behind
}

TEST_F(MediaSaveTest, ReplacesAnExistingFileWhole) {
  fs::path target = dir_ / "old.m4a";
  std::ofstream(target) << std::string(1000, 'o');
  upstream(FakeResponse::text(200, "new", "audio/mp4"));
  choose(target);
  ASSERT_TRUE(save("m1", "x.m4a"));
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(MediaSaveTest, AFileUrlAnswerIsSavedToItsPath) {
  upstream(FakeResponse::text(200, "abc"));
  dialog_.answer = std::optional<std::string>("file://" + (dir_ / "a%20b.m4a").string());
  auto r = save("m1", "x");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, Json((dir_ / "a b.m4a").string()));
  EXPECT_EQ(read_file(dir_ / "a b.m4a"), "abc");
}

TEST_F(MediaSaveTest, CancelAnswersNullAndTouchesNothing) {
  upstream(FakeResponse::text(200, "abc"));
  for (auto mode : {ScriptedDialog::Mode::Answer, ScriptedDialog::Mode::Drop}) {
    dialog_.mode = mode;
    auto r = save("m1", "x");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, Json(nullptr));
  }
  EXPECT_TRUE(m_.service.requests().empty());
  EXPECT_TRUE(folder().empty());
}

TEST_F(MediaSaveTest, ChecksBeforeTheDialogInTheirOrder) {
  choose(dir_ / "x");
  struct Case {
    std::string jwt, ws, id;
    std::string want;
  } cases[] = {
      {"", "ws1", "bad id!", "no_session"},                                       // credentials come first
      {"tok", "", "m1", "no_session"},      {"tok", "ws1", "ab%2Dcd", "bad_id"},  // no decoding here
      {"tok", "ws1", "", "bad_id"},         {"tok", "ws1", std::string(129, 'a'), "bad_id"},
  };
  for (const auto& c : cases) {
    m_.auth.replace(c.jwt, c.ws);
    auto r = save(c.id, "x");
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().text, c.want) << c.id;
  }
  EXPECT_TRUE(dialog_.names().empty());
  EXPECT_TRUE(m_.service.requests().empty());
}

TEST_F(MediaSaveTest, DialogFailuresAndPathsThatAreNotLocal) {
  dialog_.answer = CommandError{"portal gone"};
  EXPECT_EQ(save("m1", "x").error().text, "dialog_failed");
  m_.env.save_dialog = nullptr;
  EXPECT_EQ(save("m1", "x").error().text, "dialog_failed");
  m_.env.save_dialog = &dialog_;
  for (std::string url : {"https://example.com/x.m4a", "file://server/share/x.m4a"}) {
    dialog_.answer = std::optional<std::string>(url);
    EXPECT_EQ(save("m1", "x").error().text, "bad_path") << url;
  }
  EXPECT_TRUE(m_.service.requests().empty());
}

TEST_F(MediaSaveTest, DownloadFailuresKeepAnExistingFileIntact) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  fs::path target = dir_ / "keep.m4a";
  std::ofstream(target) << "precious";
  choose(target);

  FakeResponse closed;
  closed.fault = FakeResponse::Fault::CloseAtOnce;
  FakeResponse half = FakeResponse::text(200, std::string(200000, 'a'), "audio/mp4");
  half.fault = FakeResponse::Fault::DropMidBody;
  FakeResponse missing_half = FakeResponse::json(404, {{"error", "gone"}});
  missing_half.fault = FakeResponse::Fault::DropMidBody;
  struct Case {
    FakeResponse response;
    std::string want;
    std::string log_prefix;
  } cases[] = {
      {closed, "network", "[dmmedia] save m1 network error: "},
      {FakeResponse::json(404, {{"error", "gone"}}), "http_404", "[dmmedia] save m1 → 404\n"},
      {missing_half, "http_404", "[dmmedia] save m1 → 404\n"},  // the status decides before the body
      {FakeResponse::text(500, "boom"), "http_500", "[dmmedia] save m1 → 500\n"},
      {FakeResponse::redirect(302, "http://127.0.0.1:1/elsewhere"), "network", "[dmmedia] save m1 network error: "},
      {half, "body", ""},
  };
  for (const auto& c : cases) {
    upstream(c.response);
    ::testing::internal::CaptureStderr();
    auto r = save("m1", "x");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().text, c.want);
    EXPECT_EQ(log.substr(0, c.log_prefix.size()), c.log_prefix) << log;
    if (c.log_prefix.empty()) {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(read_file(target), "precious") << c.want;
    EXPECT_EQ(folder(), std::vector<fs::path>{"keep.m4a"}) << c.want;
  }
}

// A failed save answers only once its file work is over: a batch still
// queued for the disk when the download fails is written or dropped, and the
// temporary file removed, before the page hears of the failure. (Here every
// thread of the blocking pool is held until the failed save waits for its
// file work, so the first batch waits unwritten while the download fails
// after it; a save that answered without waiting answers while they are
// still held.)
TEST_F(MediaSaveTest, AFailedSaveAnswersOnlyOnceItsTemporaryIsGone) {
  fs::path target = dir_ / "keep.m4a";
  std::ofstream(target) << "precious";
  choose(target);
  FakeResponse half = FakeResponse::text(200, std::string(3 << 20, 'a'), "audio/mp4");
  half.fault = FakeResponse::Fault::DropMidBody;
  upstream(half);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> waited_for_the_disk = false;
  limits_.settling = [&] {
    waited_for_the_disk = true;
    release.set_value();
  };
  std::atomic<int> holding = 0;
  for (int i = 0; i < 2; ++i) {
    asio::post(m_.env.runtime->blocking(), [&, released] {
      ++holding;
      released.wait();
    });
  }
  while (holding < 2) std::this_thread::yield();
  Result<Json> r = save("m1", "x");
  EXPECT_TRUE(waited_for_the_disk) << "answered while its first batch was still queued";
  if (!waited_for_the_disk) release.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "body");
  EXPECT_EQ(read_file(target), "precious");
  EXPECT_EQ(folder(), std::vector<fs::path>{"keep.m4a"});
}

// What a failed save's file work uses (the limits it was given among them)
// lives as long as that work, not as long as the call: the answer may reach
// the page, and the call's own state be gone, while the removal of its
// temporary is still being queued. Many failed saves at once, so that some
// answer lands in that gap; under the address sanitizer a read of the call's
// state there aborts the run.
TEST_F(MediaSaveTest, ManyFailedSavesAtOnceEachAnswerOnce) {
  choose(dir_ / "keep.m4a");
  upstream(FakeResponse::json(404, {{"error", "gone"}}));
  std::atomic<int> settled = 0;
  limits_.settling = [&settled] { settled.fetch_add(1); };
  constexpr int kCallers = 8;
  constexpr int kEach = 50;
  std::vector<std::future<std::vector<std::string>>> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      std::vector<std::string> words;
      for (int n = 0; n < kEach; ++n) {
        Result<Json> r = save("m1", "x");
        words.push_back(r ? "saved" : r.error().text);
      }
      return words;
    }));
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), std::vector<std::string>(kEach, "http_404"));
  EXPECT_EQ(settled, kCallers * kEach);
  EXPECT_EQ(folder(), std::vector<fs::path>{});
}

// A download of any length goes to the disk as it arrives: the heap holds
// a few pieces of it, never the whole body. One that never ends (here: ends
// only after far more than the heap may hold) or whose redirect never ends
// leaves the user's file as it was.
TEST_F(MediaSaveTest, LongAndEndlessDownloadsStayInBoundedMemory) {
  fs::path target = dir_ / "long.m4a";
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kMaxGrowth = std::size_t{32} << 20;
  FakeResponse long_body = FakeResponse::text(200, std::string(kPiece, 'l'), "audio/mp4");
  long_body.repeat = 160;
  // The save's bound just above the long body, well below where the
  // endless one would end by itself.
  limits_.max_bytes = kPiece * 161;
  FakeResponse endless = FakeResponse::text(200, std::string(kPiece, 'e'), "audio/mp4");
  endless.fault = FakeResponse::Fault::EndlessBody;
  endless.endless_cap = std::size_t{256} << 20;
  FakeResponse endless_redirect = FakeResponse::redirect(302, "/api/elsewhere");
  endless_redirect.body = std::string(64 * 1024, 'r');
  endless_redirect.fault = FakeResponse::Fault::EndlessBody;
  struct Case {
    const char* name;
    FakeResponse response;
    std::optional<std::string> failure;  // none: saved whole
    std::size_t max_sent;                // what the service may get out before the client stops reading
  } cases[] = {
      {"160 MiB", long_body, std::nullopt, kPiece * 161},
      // Stopped at the bound: what the socket buffers held beyond it.
      {"endless", endless, "body", limits_.max_bytes + (std::size_t{32} << 20)},
      // The bound of a redirect's body, and what the socket buffers held.
      {"endless redirect body", endless_redirect, "network", net::kDefaultMaxBody + (std::size_t{32} << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "precious";
    choose(target);
    upstream(c.response);
    const std::size_t sent_before = m_.service.bytes_sent();
    testing::PeakHeap peak;
    auto r = save("m1", "x");
    EXPECT_LT(peak.growth(), kMaxGrowth);
    EXPECT_LE(m_.service.bytes_sent() - sent_before, c.max_sent);
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(fs::file_size(target), kPiece * 160);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, *c.failure);
      EXPECT_EQ(read_file(target), "precious");
    }
    EXPECT_EQ(folder(), std::vector<fs::path>{"long.m4a"});  // no temporary left behind
  }
}

// The bound and the disk's room refuse an announced length at the head,
// before a byte is written (the disk is asked only then), and stop a body
// without one before the disk is left with less than its margin; each is
// "body", and the user's file stays as it was.
TEST_F(MediaSaveTest, TheBoundAndTheDiskRoomStopASave) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  FakeResponse announced = FakeResponse::text(200, std::string(kMiB, 'a'), "audio/mp4");
  announced.repeat = 64;  // Content-Length: 64 MiB
  FakeResponse endless = FakeResponse::text(200, std::string(kMiB, 'e'), "audio/mp4");
  endless.fault = FakeResponse::Fault::EndlessBody;
  endless.endless_cap = std::size_t{128} << 20;
  struct Case {
    const char* name;
    FakeResponse response;
    std::uint64_t max_bytes;
    std::uint64_t disk;  // the disk's room before the save
    std::uint64_t margin;
    bool refused_at_head;
  } cases[] = {
      {"announced past the bound", announced, 8 * kMiB, 1024 * kMiB, kMiB, true},
      {"announced past the disk's room", announced, kMaxSavedMedia, 64 * kMiB, kMiB, true},
      {"announced into the margin", announced, kMaxSavedMedia, 65 * kMiB - 1, kMiB, true},
      {"without a length, into the margin", endless, kMaxSavedMedia, 6 * kMiB, 2 * kMiB, false},
  };
  fs::path target = dir_ / "keep.m4a";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(target) << "precious";
    choose(target);
    upstream(c.response);
    limits_.max_bytes = c.max_bytes;
    limits_.disk_margin = c.margin;
    std::atomic<int> asked = 0;
    std::atomic<std::uint64_t> most_written = 0;
    // A disk of `disk` bytes that the save's temporary file fills.
    limits_.free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
      EXPECT_EQ(folder, dir_);
      ++asked;
      const std::uint64_t used = temporaries_size();
      most_written = std::max(most_written.load(), used);
      return used < c.disk ? c.disk - used : 0;
    };
    const std::size_t sent_before = m_.service.bytes_sent();
    auto r = save("m1", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "body");
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_EQ(folder(), std::vector<fs::path>{"keep.m4a"});
    if (c.refused_at_head) {
      EXPECT_LE(asked, 1) << "asked again before writing";
    } else {
      EXPECT_LE(most_written, c.disk - c.margin);
      EXPECT_LE(m_.service.bytes_sent() - sent_before, c.disk + (std::size_t{32} << 20));
    }
  }
  // Within the bound and the room, with the margin exactly left: saved. The
  // first batch's write waits until the download is held back for it, so
  // the piece held then is offered again once it is written: it counts
  // toward the bound once, and the body at its bound is whole.
  FakeResponse fits = FakeResponse::text(200, std::string(kMiB, 'f'), "audio/mp4");
  fits.repeat = 3;
  upstream(fits);
  limits_.max_bytes = 3 * kMiB;
  limits_.disk_margin = kMiB;
  std::atomic<int> holds = 0;
  std::promise<void> held;
  std::shared_future<void> held_once = held.get_future().share();
  limits_.holding = [&] {
    if (holds++ == 0) held.set_value();
  };
  std::atomic<int> room_asked = 0;
  limits_.free_space = [&](const fs::path&) -> std::optional<std::uint64_t> {
    // The first ask is the head's, the second the first batch's write.
    if (++room_asked == 2) {
      EXPECT_EQ(held_once.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    return 4 * kMiB - temporaries_size();
  };
  auto r = save("m1", "x");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_GT(holds, 0);
  EXPECT_EQ(fs::file_size(target), 3 * kMiB);
}

TEST_F(MediaSaveTest, WriteFailuresSayWriteAndLeaveNoTemporary) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  upstream(FakeResponse::text(200, "abc"));
  fs::create_directories(dir_ / "a-folder");
  for (fs::path target : {dir_ / "missing" / "x.m4a", dir_ / "a-folder"}) {
    choose(target);
    ::testing::internal::CaptureStderr();
    auto r = save("m1", "x");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().text, "write");
    EXPECT_EQ(log.rfind("[dmmedia] save m1 write error: ", 0), 0u) << log;
  }
  EXPECT_EQ(folder(), std::vector<fs::path>{"a-folder"});
  EXPECT_TRUE(fs::is_empty(dir_ / "a-folder"));
}

// The longest names the proposal allows, accepted as proposed, on the real
// file system: the temporary file beside the target must not need more room
// in a name than the target itself.
TEST_F(MediaSaveTest, ProposedNamesOfUpTo255BytesAreSavedAsProposed) {
  const std::string ga = "\xEA\xB0\x80";
  struct Case {
    const char* what;
    std::string offered;
    std::string saved_as;
  } cases[] = {
      {"80 syllables and .m4a (244 bytes)", repeated(ga, 80) + ".m4a", repeated(ga, 80) + ".m4a"},
      {"120 syllables, cut to 255 bytes", repeated(ga, 120), repeated(ga, 85)},
      {"a right-to-left override dropped",
       "voice\xE2\x80\xAE"
       "a4m.exe",
       "voicea4m.exe"},
      {"exactly 255 bytes", "xx" + repeated(ga, 83) + ".m4a", "xx" + repeated(ga, 83) + ".m4a"},
  };
  dialog_.accept_in = dir_;
  for (const auto& c : cases) {
    upstream(FakeResponse::text(200, std::string("bytes of ") + c.what, "audio/mp4"));
    auto r = save("m1", c.offered);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(dialog_.names().back(), c.saved_as) << c.what;
    EXPECT_EQ(*r, Json((dir_ / c.saved_as).string())) << c.what;
    EXPECT_EQ(read_file(dir_ / c.saved_as), std::string("bytes of ") + c.what) << c.what;
    EXPECT_EQ(folder(), std::vector<fs::path>{c.saved_as}) << c.what << ": no temporary left behind";
    // Saved again over itself: the replacement needs the same room.
    upstream(FakeResponse::text(200, "again", "audio/mp4"));
    ASSERT_TRUE(save("m1", c.offered)) << c.what;
    EXPECT_EQ(read_file(dir_ / c.saved_as), "again") << c.what;
    fs::remove(dir_ / c.saved_as);
  }
}

TEST_F(MediaSaveTest, NothingIsLoggedWhileTheSwitchIsOff) {
  upstream(FakeResponse::text(404, ""));
  choose(dir_ / "x");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save("m1", "x").error().text, "http_404");
  upstream(FakeResponse::text(200, "abc"));
  EXPECT_TRUE(save("m1", "x"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(MediaAuthCommand, ReplacesBothValuesAsGivenAndAnswersNull) {
  CommandTable table;
  bind_media_commands(table);
  auto bound = table.lookup("dm_media_auth");
  ASSERT_TRUE(bound && bound->sync);
  MediaAuth auth;
  CommandEnv env;
  env.media_auth = &auth;
  for (auto [jwt, ws] : {std::pair{" t ", "w\n"}, {"", ""}}) {
    CommandArgs a;
    a.put("jwt", jwt);
    a.put("workspaceId", ws);
    auto r = (*bound->sync)(a, env);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(auth.snapshot().jwt, jwt);
    EXPECT_EQ(auth.snapshot().workspace_id, ws);
  }
  EXPECT_TRUE(table.lookup("dm_media_save"));
}

}  // namespace
}  // namespace ornave
