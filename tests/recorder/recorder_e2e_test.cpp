// The recorder end to end: the commands through the dispatcher, capture from
// a real PulseAudio server (a private one per test, whose microphone hears
// espeak-ng speech or silence), uploads over TLS to the fake service.
//
// Each case runs as its own process under ctest, so the long ones (a full
// 30-second chunk cannot be had faster) run side by side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_service/fake_service.h"
#include "fake_service/routes_meetings.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/shell_commands.h"
#include "recorder/commands.h"
#include "recorder/private_pulse.h"
#include "recorder/rec_log.h"
#include "lib/rec_state.h"
#include "support/eventually.h"
#include "recorder/recording.h"
#include "recorder/wav_reader.h"

namespace ornave {
namespace {

using namespace std::chrono_literals;
using testing::FakeService;
using testing::PrivatePulse;
using testing::TranscriptUpload;

using testing::eventually;

class Logs {
 public:
  Logs() {
    set_log_sink([this](LogLevel l, std::string_view, std::string_view line) {
      std::lock_guard lock(m_);
      lines_.emplace_back(l, std::string(line));
    });
  }
  ~Logs() { set_log_sink({}); }
  int count(std::string_view text) const {
    std::lock_guard lock(m_);
    int n = 0;
    for (const auto& l : lines_) n += l.second == text;
    return n;
  }
  std::vector<std::pair<LogLevel, std::string>> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

// The page's view: commands by name with a JSON argument object.
class Page {
 public:
  explicit Page(std::string origin) : runtime_(1, 1) {
    env_.service_base_url = std::move(origin);
    env_.ca_file = FakeService::ca_file();
    env_.runtime = &runtime_;
    env_.rec_state = state_.get();
    bind_shell_commands(table_);
    bind_recorder_commands(table_);
  }
  ~Page() {
    (void)call("rec_stop");
    // Recorder threads hold only their own handles; wait so that nothing of
    // this test still records when the next one starts.
    eventually([] { return recorder::live_recorder_threads() == 0; }, 15s);
  }

  Result<Json> call(std::string_view name, Json args = Json::object()) {
    Dispatcher d(table_, env_, runtime_, [](std::function<void()> f) { f(); });
    std::optional<Result<Json>> out;
    EXPECT_TRUE(d.dispatch(name, std::move(args), [&](Result<Json> r) { out = std::move(r); }));
    return out ? std::move(*out) : Result<Json>(CommandError{"not settled"});
  }
  Result<Json> start(const std::string& meeting, const std::string& jwt = "tok-e2e") {
    return call("rec_start",
                {{"jwt", jwt}, {"meetingId", meeting}, {"participantId", "p-1"}, {"speaker", "김 \"민수\""}});
  }
  Json status() { return call("rec_status").value(); }
  std::uint64_t secs() { return status()["secs"].get<std::uint64_t>(); }
  bool running() { return status()["running"].get<bool>(); }

 private:
  TaskRuntime runtime_;
  CommandEnv env_;
  CommandTable table_;
  std::unique_ptr<RecState> state_ = new_rec_state();
};

class RecorderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.up());
    testing::install_meetings_routes(svc_);
    speech_ = testing::make_speech_wav(pulse_.dir(),
                                       "Good morning everyone. This is the weekly meeting of the design team. "
                                       "First item: the new release date.");
    ASSERT_FALSE(speech_.empty());
  }
  std::vector<TranscriptUpload> uploads() const { return testing::transcript_uploads(svc_); }
  std::vector<TranscriptUpload> uploads_to(const std::string& meeting) const {
    std::vector<TranscriptUpload> out;
    for (auto& u : uploads())
      if (u.meeting == meeting) out.push_back(u);
    return out;
  }
  void play() { players_.push_back(pulse_.play(speech_)); }
  void TearDown() override {
    for (pid_t p : players_) testing::wait_process(p);
  }

  PrivatePulse pulse_{PrivatePulse::Source::Microphone};
  FakeService svc_;
  Logs logs_;
  std::string speech_;
  std::vector<pid_t> players_;
};

TEST_F(RecorderE2E, SpeechGivesAThirtySecondChunkAndTheRestIsFlushedAfterTheStop) {
  Page page(svc_.base_url());
  ASSERT_TRUE(page.start("meet 1/가").ok());
  play();

  ASSERT_TRUE(eventually([&] { return uploads().size() == 1; }, 120s));
  const TranscriptUpload first = uploads()[0];
  EXPECT_EQ(first.meeting, "meet%201%2F%EA%B0%80");
  EXPECT_EQ(first.authorization, "Bearer tok-e2e");
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.wav.size(), 960044u);
  EXPECT_EQ(first.wav.substr(0, 4), "RIFF");
  EXPECT_EQ(to_compact(first.json), first.body);  // compact, keys in order
  EXPECT_EQ(first.json["participantId"], "p-1");
  EXPECT_EQ(first.json["speaker"], "김 \"민수\"");
  EXPECT_GT(testing::pcm_rms(testing::wav_samples(first.wav)), 0.005);
  // Thirty seconds of audio, so about thirty ticks (more on a loaded machine,
  // where the capture can lag behind the clock for a while).
  const auto secs_at_chunk = page.secs();
  EXPECT_GE(secs_at_chunk, 29u);

  // Speech again, then the stop: what is left goes out as one last chunk.
  play();
  ASSERT_TRUE(eventually([&] { return page.secs() >= secs_at_chunk + 3; }));
  ASSERT_TRUE(page.call("rec_stop").ok());
  EXPECT_FALSE(page.running());
  ASSERT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; }));
  const auto all = uploads();
  ASSERT_EQ(all.size(), 2u);
  const std::size_t rest = all[1].wav.size();
  EXPECT_EQ((rest - 44) % 2, 0u);
  EXPECT_GT(rest, 44u + 2 * 16000 * 2);  // a few seconds at 16 kHz
  EXPECT_LT(rest, 960044u);
  EXPECT_GT(testing::pcm_rms(testing::wav_samples(all[1].wav)), 0.005);
  EXPECT_EQ(logs_.count("[rec] 녹음 종료"), 1);
  for (const auto& [level, line] : logs_.lines()) EXPECT_EQ(level, LogLevel::Info) << line;
}

TEST_F(RecorderE2E, SilenceIsNeverUploaded) {
  Page page(svc_.base_url());
  ASSERT_TRUE(page.start("quiet").ok());
  ASSERT_TRUE(eventually([&] { return page.secs() >= 32; }, 120s));  // one chunk cut, and a rest
  ASSERT_TRUE(page.call("rec_stop").ok());
  ASSERT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; }));
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(logs_.count("[rec] 녹음 종료"), 1);
}

TEST_F(RecorderE2E, StatusCountsSecondsAndASecondStartIsRefused) {
  Page page(svc_.base_url());
  EXPECT_EQ(to_compact(page.status()), R"({"running":false,"secs":0})");
  EXPECT_EQ(page.call("rec_stop").value(), Json(nullptr));  // nothing runs: no change

  // Each tick is a second's sleep: the count never outruns the seconds since
  // before the start, however slowly the ticks come.
  const auto started = std::chrono::steady_clock::now();
  auto counted_since_start = [&](std::uint64_t secs) {
    return std::chrono::seconds(secs) <= std::chrono::steady_clock::now() - started;
  };
  ASSERT_EQ(page.start("m").value(), Json(nullptr));
  const Json status = page.status();
  EXPECT_EQ(status.value("running", false), true) << to_compact(status);
  EXPECT_TRUE(counted_since_start(status.value("secs", std::uint64_t{0}))) << to_compact(status);
  ASSERT_TRUE(eventually([&] { return page.secs() >= 2; }, 60s));
  const auto secs = page.secs();
  EXPECT_TRUE(counted_since_start(secs)) << secs;

  auto again = page.start("other");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "already_recording");
  auto bad = page.call("rec_start", {{"jwt", "t"}, {"meetingId", "m"}, {"participantId", "p"}, {"speaker", 5}});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text.find("speaker"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return page.secs() > secs; }));  // the first recording goes on

  ASSERT_TRUE(page.call("rec_stop").ok());
  EXPECT_FALSE(page.running());
  ASSERT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; }));
  const auto final_secs = page.secs();
  EXPECT_GE(final_secs, secs);
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(page.secs(), final_secs);  // kept until the next start
  EXPECT_TRUE(uploads_to("other").empty());
}

TEST_F(RecorderE2E, StopAndStartWithinASecondLeaveExactlyOneLiveRecorder) {
  Page page(svc_.base_url());
  play();
  ASSERT_TRUE(page.start("meet-a").ok());
  ASSERT_TRUE(eventually([&] { return page.secs() >= 2; }));
  ASSERT_TRUE(page.call("rec_stop").ok());
  // Read before the start, so that the second recording's ticks, each a
  // second's sleep, can never outnumber the seconds since.
  const auto b_started = std::chrono::steady_clock::now();
  ASSERT_TRUE(page.start("meet-b").ok());  // before the first recorder's next tick
  play();
  EXPECT_EQ(recorder::live_recorder_threads(), 2);

  // The first recorder notices its own stop, flushes to its own meeting and ends.
  ASSERT_TRUE(eventually([&] { return logs_.count("[rec] 녹음 종료") == 1; }));
  // Its last log line comes just before the thread itself is gone.
  EXPECT_TRUE(eventually([] { return recorder::live_recorder_threads() == 1; }));
  EXPECT_EQ(uploads_to("meet-a").size(), 1u);
  EXPECT_TRUE(uploads_to("meet-b").empty());

  ASSERT_TRUE(eventually([&] { return page.secs() >= 3; }, 60s)) << "the second recording does not count";
  EXPECT_EQ(recorder::live_recorder_threads(), 1);
  EXPECT_TRUE(page.running());
  // Only the second recording's ticks: no more than the seconds since its
  // start, however slowly they came.
  const auto b_secs = page.secs();
  const auto b_elapsed = std::chrono::steady_clock::now() - b_started;
  EXPECT_LE(std::chrono::seconds(b_secs), b_elapsed);

  ASSERT_TRUE(page.call("rec_stop").ok());
  ASSERT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; }));
  EXPECT_EQ(logs_.count("[rec] 녹음 종료"), 2);
  EXPECT_EQ(uploads_to("meet-a").size(), 1u);
  EXPECT_EQ(uploads_to("meet-b").size(), 1u);
}

TEST_F(RecorderE2E, FailedUploadsAreLoggedWithoutTheToken) {
  struct Case {
    const char* name;
    bool reachable;
    std::string want_prefix;
  } cases[] = {
      {"refused by the service", true, "[rec] 조각 전송 실패: 401 Unauthorized"},
      {"no service at that origin", false, "[rec] 조각 전송 오류: "},
  };
  testing::install_meetings_routes(svc_, {.status = 401});
  for (const auto& c : cases) {
    Logs logs;
    std::string origin = svc_.base_url();
    if (!c.reachable) origin = "https://127.0.0.1:1";
    Page page(origin);
    play();
    ASSERT_TRUE(page.start("m", "very-secret-token").ok()) << c.name;
    ASSERT_TRUE(eventually([&] { return page.secs() >= 2; })) << c.name;
    ASSERT_TRUE(page.call("rec_stop").ok());
    ASSERT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; })) << c.name;
    testing::wait_process(players_.back());
    int warnings = 0;
    for (const auto& [level, line] : logs.lines()) {
      EXPECT_EQ(line.find("very-secret-token"), std::string::npos) << line;
      if (level != LogLevel::Warn) continue;
      ++warnings;
      EXPECT_TRUE(line.starts_with(c.want_prefix)) << c.name << ": " << line;
    }
    EXPECT_EQ(warnings, 1) << c.name;
    EXPECT_EQ(logs.count("[rec] 녹음 종료"), 1) << c.name;
  }
}

TEST(RecorderE2ENoDevice, NoServerOrOnlyAMonitorTurnsRunningFalse) {
  for (bool monitor_only : {false, true}) {
    std::optional<PrivatePulse> pulse;
    if (monitor_only) {
      pulse.emplace(PrivatePulse::Source::MonitorOnly);
      ASSERT_TRUE(pulse->up());
    } else {
      setenv("PULSE_SERVER", "unix:/nonexistent/ornave-test/native", 1);
    }
    FakeService svc;
    testing::install_meetings_routes(svc);
    Logs logs;
    Page page(svc.base_url());
    ASSERT_EQ(page.start("m").value(), Json(nullptr));
    EXPECT_TRUE(eventually([&] { return !page.running(); })) << monitor_only;
    EXPECT_EQ(page.secs(), 0u);
    EXPECT_TRUE(eventually([] { return recorder::live_recorder_threads() == 0; }));
    EXPECT_EQ(logs.count("[rec] 입력 장치 없음"), 1) << monitor_only;
    EXPECT_EQ(logs.count("[rec] 녹음 종료"), 0);
    EXPECT_TRUE(testing::transcript_uploads(svc).empty());
    // The next start is accepted.
    EXPECT_TRUE(page.start("m").ok());
    unsetenv("PULSE_SERVER");
  }
}

// The process exits (static destructors and atexit handlers included) while
// one recorder thread waits on its final upload and another one captures.
// The child is this executable, run with only the probe below; the service
// never answers the upload, and the child exits once it has arrived.
TEST_F(RecorderE2E, ProcessExitWhileRecordersRunDoesNotCrash) {
  testing::install_meetings_routes(svc_, {.status = 200, .delay = 24h});
  play();
  const std::string go = pulse_.dir() + "/probe.go";
  const pid_t child = testing::spawn_process(
      {"/proc/self/exe", "--gtest_filter=RecorderExitProbe.*", "--gtest_also_run_disabled_tests"},
      {"ORNAVE_REC_EXIT_PROBE=" + svc_.base_url(), "ORNAVE_REC_EXIT_CA=" + FakeService::ca_file(),
       "ORNAVE_REC_EXIT_GO=" + go},
      pulse_.dir() + "/probe.log");
  ASSERT_GT(child, 0);
  // The flush is in flight: the first recorder waits on its answer.
  EXPECT_TRUE(eventually([&] { return uploads().size() == 1; }, 120s));
  std::ofstream{go}.flush();
  EXPECT_EQ(testing::wait_process(child), 0);
  EXPECT_EQ(uploads().size(), 1u);
}

TEST(RecorderExitProbe, DISABLED_ExitWhileRecording) {
  const char* origin = std::getenv("ORNAVE_REC_EXIT_PROBE");
  if (!origin) GTEST_SKIP();
  const std::string go = std::getenv("ORNAVE_REC_EXIT_GO");
  auto state = new_rec_state();
  TaskRuntime runtime(1, 1);
  CommandEnv env;
  env.service_base_url = origin;
  env.ca_file = std::getenv("ORNAVE_REC_EXIT_CA");
  env.runtime = &runtime;
  env.rec_state = state.get();
  CommandTable table;
  bind_shell_commands(table);
  bind_recorder_commands(table);
  const Json args = {{"jwt", "t"}, {"meetingId", "exit"}, {"participantId", "p"}, {"speaker", "s"}};
  auto call = [&](std::string_view name, const Json& a) {
    auto bound = table.lookup(name);
    const CommandRow* row = bound->row;
    auto read = read_arguments(row->name, a, row->args.data(), row->args.size());
    return (*bound->sync)(read.value(), env);
  };
  if (!call("rec_start", args).ok()) std::exit(4);
  // More than a second of sound, so that the stop has something to flush.
  if (!eventually([&] { return call("rec_status", Json::object()).value()["secs"].get<std::uint64_t>() >= 2; }, 120s)) {
    std::exit(7);
  }
  if (!call("rec_stop", Json::object()).ok()) std::exit(5);
  if (!call("rec_start", args).ok()) std::exit(6);
  if (!eventually([&] { return std::filesystem::exists(go); }, 240s)) std::exit(8);
  std::exit(recorder::live_recorder_threads() == 2 ? 0 : 3);
}

}  // namespace
}  // namespace ornave
