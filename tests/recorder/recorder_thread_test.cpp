// The recorder thread against a scripted device: every tick delivers one
// second of audio, the stop comes after a chosen tick, and uploads are
// answered at once. Runs the thread on the test's own thread, so chunking,
// counting and logging are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "lib/json.h"
#include "recorder/rec_log.h"
#include "recorder/recorder_thread.h"
#include "recorder/recording.h"
#include "recorder/wav_reader.h"
#include "support/eventually.h"

namespace ornave::recorder {
namespace {

using audio::AudioError;
using audio::InputCallbacks;
using audio::InputConfig;
using audio::SampleFormat;

struct LogLine {
  LogLevel level;
  std::string text;
};

// Installs itself as the process-wide log sink for its lifetime, and one sink is in place at a
// time. A second LogCapture takes the lines away from the first, and its destructor leaves no sink
// behind instead of restoring the earlier one.
class LogCapture {
 public:
  // `seen` runs on the logging thread inside its log call, for what that
  // thread has or has not done yet when it writes the line.
  explicit LogCapture(std::function<void(const LogLine&)> seen = {}) {
    set_log_sink([this, seen = std::move(seen)](LogLevel l, std::string_view target, std::string_view line) {
      // The mutex is still held while `seen` runs, so `seen` must not call lines() or count() on
      // this capture: the mutex is not recursive and the thread would block on itself.
      std::lock_guard lock(m_);
      EXPECT_EQ(target, "app_lib::recorder");
      lines_.push_back({l, std::string(line)});
      if (seen) seen(lines_.back());
    });
  }
  ~LogCapture() { set_log_sink({}); }
  // Returns a copy taken under the lock, so a test can walk the lines while a recorder thread is
  // still logging.
  std::vector<LogLine> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  // Counts lines equal to the whole text, not lines that contain it; each comparison adds 0 or 1.
  int count(std::string_view text) const {
    int n = 0;
    for (const auto& l : lines()) n += l.text == text;
    return n;
  }

 private:
  mutable std::mutex m_;
  std::vector<LogLine> lines_;
};

// What the scripted device does; shared by the device, its stream and the tick.
struct Script {
  bool has_device = true;
  InputConfig config{.channels = 2, .rate = 48000, .format = SampleFormat::F32};
  std::optional<std::string> config_error, build_error, start_error;
  // Level of second k, per channel (left, right, ...).
  std::function<std::vector<float>(int)> level = [](int) { return std::vector<float>{0.2f, 0.0f}; };
  // Measured in ticks, and one tick is one second of audio. A test that must not have the script
  // end the recording sets this far beyond the ticks it expects.
  int stop_after_ticks = 1;
  // The default of -1 means no error, because ticks is already at least 1 when tick() compares it.
  int error_at_tick = -1;
  std::size_t extra_frames_at_release = 0;
  std::shared_ptr<std::atomic<bool>> recording;

  // The callbacks are kept here and not in the stream, so that tick(), the stream's destructor and
  // a scripted upload answer can all feed audio in through deliver().
  InputCallbacks callbacks;
  bool stream_live = false;
  int ticks = 0;

  // Sends frames of interleaved samples through the callback that matches the configured format.
  // The channel count is taken from the size of the vector that `level` returns, so it has to
  // agree with config.channels or the recorder will split the block into the wrong frames.
  void deliver(std::size_t frames, int second) {
    const std::vector<float> lv = level(second);
    std::vector<float> block(frames * lv.size());
    // With levels {0.2, 0.0} the block reads 0.2, 0.0, 0.2, 0.0 and so on: sample k belongs to
    // channel k modulo the channel count.
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = lv[k % lv.size()];
    switch (config.format) {
      case SampleFormat::F32:
        callbacks.on_f32(block);
        break;
      case SampleFormat::I16: {
        std::vector<std::int16_t> b;
        // 0.5 becomes 16384 and -0.25 becomes -8192. Levels have to stay below 1.0, since 1.0
        // would give 32768, which a 16-bit signed sample cannot hold.
        for (float v : block) b.push_back(static_cast<std::int16_t>(v * 32768.0f));
        callbacks.on_i16(b);
        break;
      }
      case SampleFormat::U16: {
        std::vector<std::uint16_t> b;
        // Unsigned samples are centred on 32768, so 0.5 becomes 49152 and -0.25 becomes 24576.
        for (float v : block) b.push_back(static_cast<std::uint16_t>(v * 32768.0f + 32768.0f));
        callbacks.on_u16(b);
        break;
      }
      case SampleFormat::Other:
        break;
    }
  }
  // Stands in for one second of sleeping. The order matters: an error is reported before that
  // second's audio, which shows that audio still flows after it, and the flag falls last, so the
  // final second is already delivered when the recorder sees the stop.
  void tick() {
    ++ticks;
    if (ticks == error_at_tick) callbacks.on_error("device unplugged");
    if (stream_live) deliver(config.rate, ticks - 1);
    if (ticks >= stop_after_ticks) recording->store(false);
  }
};

class ScriptStream : public audio::InputStream {
 public:
  explicit ScriptStream(Script& s) : s_(s) {}
  ~ScriptStream() override {
    // Models audio that arrives between the last tick and the release of the stream. It reaches
    // the upload only if the recorder releases the stream before it takes the rest from its
    // buffer. A stream that never started delivers nothing here.
    if (s_.stream_live && s_.extra_frames_at_release) s_.deliver(s_.extra_frames_at_release, s_.ticks);
    s_.stream_live = false;
  }
  Result<Unit, AudioError> start() override {
    // On a refused start stream_live stays false, so neither a tick nor the destructor delivers
    // audio.
    if (s_.start_error) return AudioError{*s_.start_error};
    s_.stream_live = true;
    return Unit{};
  }

 private:
  Script& s_;
};

class ScriptDevice : public audio::InputDevice {
 public:
  explicit ScriptDevice(Script& s) : s_(s) {}
  Result<InputConfig, AudioError> default_config() override {
    if (s_.config_error) return AudioError{*s_.config_error};
    return s_.config;
  }
  Result<std::unique_ptr<audio::InputStream>, AudioError> build_stream(const InputConfig& c,
                                                                       InputCallbacks cb) override {
    EXPECT_EQ(c.rate, s_.config.rate);
    if (s_.build_error) return AudioError{*s_.build_error};
    // The callbacks go to the script before the stream exists, so they are in place as soon as
    // start() turns stream_live on.
    s_.callbacks = std::move(cb);
    return std::unique_ptr<audio::InputStream>(std::make_unique<ScriptStream>(s_));
  }

 private:
  Script& s_;
};

net::Response status_only(int status) {
  net::Response r;
  r.status = status;
  return r;
}

struct Sent {
  net::Request request;
  net::ClientOptions options;
  Json body;
  std::string wav;
};

// Records every upload in order and answers it from `answer`. The index passed to `answer` counts
// from zero over `sent`, so clearing `sent` between runs also restarts the index.
struct Uploads {
  std::vector<Sent> sent;
  std::function<Result<net::Response, net::HttpError>(int index)> answer = [](int) {
    return Result<net::Response, net::HttpError>(status_only(200));
  };
  UploadSender sender() {
    return [this](const net::Request& r, const net::ClientOptions& o) {
      Sent s{r, o, {}, {}};
      // Parsing a megabyte of base64 as JSON is slow in the sanitizer build:
      // cut the audio out and parse the small rest.
      const std::string& body = *r.body;
      const std::string head = "{\"audio\":\"";
      // Base64 text contains no quote, so the first quote after the head closes the audio value.
      // This relies on audio being the first member of the body.
      const std::size_t end = body.find('"', head.size());
      EXPECT_TRUE(body.starts_with(head) && end != std::string::npos);
      // Text that does not decode becomes an empty wav, so the size checks in the tests fail
      // instead of the decoder.
      s.wav = testing::decode_base64(body.substr(head.size(), end - head.size())).value_or("");
      // Skipping two characters passes the closing quote and the comma:
      // {"audio":"AAAA","speaker":"s"} is parsed as {"speaker":"s"}. If the rest does not parse,
      // body keeps its default value.
      if (auto j = parse_exactly_one("{" + body.substr(end + 2))) s.body = *j;
      // Stored before the answer is produced, so uploads that are answered with a failure are
      // recorded as well.
      sent.push_back(std::move(s));
      return answer(static_cast<int>(sent.size()) - 1);
    };
  }
};

class RecorderThreadTest : public ::testing::Test {
 protected:
  // Points the script at the flag anew for each run, because tests overwrite script_ with a fresh
  // Script whose `recording` is null, and tick() dereferences it. The meeting id and speaker hold
  // a space, a slash, quotes and non-ASCII text to exercise URL and JSON escaping.
  RecorderJob job() {
    script_.recording = recording_;
    return RecorderJob{.service_origin = "https://svc.test",
                       .meeting_id = "m 1/가",
                       .jwt = "secret-token",
                       .participant_id = "p-7",
                       .speaker = "김 \"Kim\"",
                       .ca_file = "/tmp/ca.pem",
                       .recording = recording_,
                       .secs = secs_};
  }
  RecorderPlatform platform() {
    return RecorderPlatform{
        .default_input_device = [this]() -> std::unique_ptr<audio::InputDevice> {
          if (!script_.has_device) return nullptr;
          return std::make_unique<ScriptDevice>(script_);
        },
        .sleep_tick = [this] { script_.tick(); },
        .send = uploads_.sender(),
    };
  }
  // Returns only when the recording has ended, so the tests can read the uploads, the count and
  // the log afterwards without waiting or locking.
  void run() { recorder_thread(job(), platform()); }

  Script script_;
  Uploads uploads_;
  LogCapture log_;
  // Starts as true because these tests call recorder_thread directly, without start_recording; a
  // test that runs it several times has to set it again each time.
  std::shared_ptr<std::atomic<bool>> recording_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<RecState::Seconds> secs_ = std::make_shared<RecState::Seconds>();
};

TEST_F(RecorderThreadTest, SeventyFiveSecondsOfStereoGiveTwoFullChunksAndTheRest) {
  script_.stop_after_ticks = 75;
  run();

  ASSERT_EQ(uploads_.sent.size(), 3u);
  // A full chunk is 30 s of 16 kHz mono 16-bit audio: 30 * 16000 * 2 = 960000 bytes, plus the
  // 44-byte header. The 15 s left over are 240000 samples.
  EXPECT_EQ(uploads_.sent[0].wav.size(), 960044u);
  EXPECT_EQ(uploads_.sent[1].wav.size(), 960044u);
  EXPECT_EQ(uploads_.sent[2].wav.size(), 44u + 2 * 240000);
  // Each mono sample is the mean of the two channels: (0.2 + 0) / 2.
  const auto pcm = testing::wav_samples(uploads_.sent[0].wav);
  // 0.1 * 32767 is 3276.7, and the conversion cuts the fraction off.
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](std::int16_t s) { return s == 3276; }));

  const Sent& first = uploads_.sent[0];
  EXPECT_EQ(first.request.method, "POST");
  // The id is one path segment, so its slash must be encoded as %2F; left bare it would split the
  // path. The last three escapes are the UTF-8 bytes of the Korean letter.
  EXPECT_EQ(first.request.url, "https://svc.test/api/gw/meetings/m%201%2F%EA%B0%80/transcript");
  ASSERT_EQ(first.request.headers.size(), 2u);
  EXPECT_EQ(first.request.headers[0].name, "Authorization");
  EXPECT_EQ(first.request.headers[0].value, "Bearer secret-token");
  EXPECT_EQ(first.request.headers[1].name, "Content-Type");
  EXPECT_EQ(first.request.headers[1].value, "application/json");
  EXPECT_EQ(first.request.timeout, std::chrono::seconds(60));
  EXPECT_EQ(first.options.ca_file, "/tmp/ca.pem");
  EXPECT_EQ(first.body["participantId"], "p-7");
  EXPECT_EQ(first.body["speaker"], "김 \"Kim\"");

  EXPECT_EQ(secs_->value, 75u);
  EXPECT_FALSE(recording_->load());
  ASSERT_FALSE(log_.lines().empty());
  EXPECT_EQ(log_.lines().back().text, "[rec] 녹음 종료");
  EXPECT_EQ(log_.lines().back().level, LogLevel::Info);
  // The closing line is the sole line, so a run without trouble logs no warning about its uploads.
  EXPECT_EQ(log_.lines().size(), 1u);
}

// The uploads wait no longer than the environment allows: its connect and
// idle limits and its whole-exchange limit of a chunk, whatever they are.
TEST_F(RecorderThreadTest, TheUploadsTakeTheEnvironmentsLimits) {
  CommandEnv env;
  env.service_base_url = "https://svc.test";
  env.ca_file = "/tmp/ca.pem";
  // Three different values, so that a limit copied into the wrong field shows up.
  env.net_limits.connect = std::chrono::milliseconds(1234);
  env.net_limits.idle = std::chrono::milliseconds(2345);
  env.net_limits.chunk_upload = std::chrono::milliseconds(3456);
  CommandArgs args;
  args.put("jwt", "secret-token");
  args.put("meetingId", "m 1/가");
  args.put("participantId", "p-7");
  args.put("speaker", "Kim");
  RecorderJob job = recorder_job(args, env);
  EXPECT_EQ(job.service_origin, "https://svc.test");
  EXPECT_EQ(job.meeting_id, "m 1/가");
  EXPECT_EQ(job.jwt, "secret-token");
  EXPECT_EQ(job.participant_id, "p-7");
  EXPECT_EQ(job.speaker, "Kim");

  // The test builds its job with recorder_job and not with the fixture's job(), so it has to
  // connect the script, the flag and the counter itself.
  script_.recording = recording_;
  job.recording = recording_;
  job.secs = secs_;
  script_.stop_after_ticks = 45;  // a whole chunk and the rest
  recorder_thread(std::move(job), platform());
  ASSERT_EQ(uploads_.sent.size(), 2u);
  for (const Sent& s : uploads_.sent) {
    EXPECT_EQ(s.options.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(s.options.limits.connect, env.net_limits.connect);
    EXPECT_EQ(s.options.limits.idle, env.net_limits.idle);
    EXPECT_EQ(s.request.timeout, env.net_limits.chunk_upload);
  }
}

TEST_F(RecorderThreadTest, RestAtTheStopIsUploadedOnlyWhenLongerThanOneSecond) {
  struct Case {
    int ticks;
    std::size_t extra;
    std::vector<std::size_t> wav_sizes;
  } cases[] = {
      {31, 0, {960044}},                  // rest of exactly one second: dropped
      {31, 1, {960044, 44 + 2 * 16001}},  // one sample more: uploaded
      {1, 0, {}},                         // stopped in the first second
      {1, 1, {44 + 2 * 16001}},
      {90, 0, {960044, 960044, 960044}},  // nothing left at the stop
  };
  for (const auto& c : cases) {
    Script fresh;
    // Resets the tick count and callbacks of the previous case along with its settings; a leftover
    // tick count would end the next run too early.
    script_ = fresh;
    // At 16 kHz mono one device frame is one output sample, so a single extra frame moves the rest
    // from 16000 samples to 16001, right across the limit.
    script_.config = {.channels = 1, .rate = 16000, .format = SampleFormat::F32};
    script_.level = [](int) { return std::vector<float>{0.3f}; };
    script_.stop_after_ticks = c.ticks;
    script_.extra_frames_at_release = c.extra;
    uploads_.sent.clear();
    recording_->store(true);
    secs_->value = 0;
    run();
    std::vector<std::size_t> sizes;
    for (const auto& s : uploads_.sent) sizes.push_back(s.wav.size());
    EXPECT_EQ(sizes, c.wav_sizes) << c.ticks << " ticks, " << c.extra << " extra";
    // The count follows the ticks and not the audio: the extra frame at the release does not
    // change it.
    EXPECT_EQ(secs_->value, static_cast<std::uint64_t>(c.ticks));
  }
  EXPECT_EQ(log_.count("[rec] 녹음 종료"), 5);
}

TEST_F(RecorderThreadTest, SilentChunksAreSkippedAndLoudOnesStillSent) {
  script_.config = {.channels = 1, .rate = 8000, .format = SampleFormat::F32};
  // Seconds 30..59 loud, the rest silent.
  script_.level = [](int s) { return std::vector<float>{s >= 30 && s < 60 ? 0.5f : 0.0f}; };
  script_.stop_after_ticks = 95;
  run();
  // Of the 95 seconds, chunks 0 to 29 and 60 to 89 are silent and so is the 5 s rest, which is
  // longer than one second and would be sent if it were loud.
  ASSERT_EQ(uploads_.sent.size(), 1u);
  EXPECT_EQ(uploads_.sent[0].wav.size(), 960044u);
  EXPECT_EQ(testing::wav_samples(uploads_.sent[0].wav).front(), 16383);
}

TEST_F(RecorderThreadTest, SixteenBitDevicesAreConvertedBeforeTheMixdown) {
  for (SampleFormat f : {SampleFormat::I16, SampleFormat::U16}) {
    Script fresh;
    script_ = fresh;
    script_.config = {.channels = 2, .rate = 16000, .format = f};
    // The two channels differ in sign, so a wrong zero point for unsigned samples or a mixdown of
    // unconverted values changes the mean of (0.5 - 0.25) / 2 = 0.125.
    script_.level = [](int) { return std::vector<float>{0.5f, -0.25f}; };
    script_.stop_after_ticks = 3;
    uploads_.sent.clear();
    recording_->store(true);
    run();
    ASSERT_EQ(uploads_.sent.size(), 1u);
    EXPECT_EQ(testing::wav_samples(uploads_.sent[0].wav).at(100), 4095);  // 0.125 * 32767
  }
}

TEST_F(RecorderThreadTest, CaptureThatCannotStartLogsOneErrorAndThenClearsTheFlag) {
  struct Case {
    std::function<void(Script&)> setup;
    std::string line;
  } cases[] = {
      {[](Script& s) { s.has_device = false; }, "[rec] 입력 장치 없음"},
      {[](Script& s) { s.config_error = "no config"; }, "[rec] 입력 설정 실패: no config"},
      {[](Script& s) { s.config.format = SampleFormat::Other; }, "[rec] 지원하지 않는 샘플 포맷"},
      {[](Script& s) { s.build_error = "busy"; }, "[rec] 스트림 생성 실패: busy"},
      {[](Script& s) { s.start_error = "refused"; }, "[rec] 스트림 시작 실패: refused"},
  };
  for (const auto& c : cases) {
    Script fresh;
    script_ = fresh;
    // Far out of reach, so a flag that is down after the run was cleared by the recorder and not
    // by the script.
    script_.stop_after_ticks = 1000;
    c.setup(script_);
    recording_->store(true);
    // The page reads the end of a recording from the flag alone, so the
    // flag turns false last, after the line.
    std::vector<bool> running_at_line;
    // Takes the sink over from the fixture's log_, which therefore sees none of these lines. It is
    // declared after running_at_line so that the sink is gone before the vector it writes to.
    LogCapture log([&](const LogLine&) { running_at_line.push_back(recording_->load()); });
    run();
    // A single true says two things: exactly one line was written, and the flag was still up at
    // that moment.
    EXPECT_EQ(running_at_line, std::vector<bool>{true}) << c.line;
    EXPECT_FALSE(recording_->load()) << c.line;
    EXPECT_EQ(script_.ticks, 0) << c.line;
    EXPECT_FALSE(script_.stream_live) << c.line;
    ASSERT_EQ(log.lines().size(), 1u) << c.line;
    EXPECT_EQ(log.lines()[0].text, c.line);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Error);
  }
  // The counter is not reset between the cases, so a second counted in any of them would show
  // here.
  EXPECT_EQ(secs_->value, 0u);
  EXPECT_TRUE(uploads_.sent.empty());
}

TEST_F(RecorderThreadTest, StreamErrorIsLoggedAndTheRecordingGoesOn) {
  script_.stop_after_ticks = 5;
  script_.error_at_tick = 2;
  run();
  EXPECT_EQ(secs_->value, 5u);
  EXPECT_EQ(log_.count("[rec] 스트림 오류: device unplugged"), 1);
  EXPECT_EQ(log_.count("[rec] 녹음 종료"), 1);
  // The error in the second tick neither ends nor splits the recording: all five seconds arrive as
  // one rest.
  EXPECT_EQ(uploads_.sent.size(), 1u);
}

TEST_F(RecorderThreadTest, FailedUploadsAreLoggedWithoutTheTokenAndTheRecordingGoesOn) {
  script_.config = {.channels = 1, .rate = 8000, .format = SampleFormat::F32};
  script_.level = [](int) { return std::vector<float>{0.2f}; };
  script_.stop_after_ticks = 150;  // five chunks
  uploads_.answer = [](int i) -> Result<net::Response, net::HttpError> {
    switch (i) {
      case 0:
        return status_only(401);
      case 1:
        // Still a success, as the edge of the 2xx range: the expected warnings hold no entry for
        // it.
        return status_only(299);
      case 2:
        return status_only(599);
      case 3:
        // The error text carries the token itself, to prove that the recorder masks it before it
        // logs a transport error.
        return net::HttpError{net::FailureKind::Timeout, "operation timed out (token secret-token)"};
      default:
        return status_only(500);
    }
  };
  run();
  // Five chunks give five sends, so a failed chunk is not sent again.
  EXPECT_EQ(uploads_.sent.size(), 5u);
  std::vector<std::string> warnings;
  for (const auto& l : log_.lines()) {
    EXPECT_EQ(l.text.find("secret-token"), std::string::npos) << l.text;
    if (l.level == LogLevel::Warn) warnings.push_back(l.text);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[rec] 조각 전송 실패: 401 Unauthorized",
                          "[rec] 조각 전송 실패: 599 <unknown status code>",
                          "[rec] 조각 전송 오류: operation timed out (token ***)",
                          "[rec] 조각 전송 실패: 500 Internal Server Error",
                      }));
}

// An upload that hangs while ten chunks of audio come in: the buffer keeps
// only the newest four and drops the rest whole, each with a warning, as a
// failed upload loses its chunk; the recording goes on and cuts on time.
TEST_F(RecorderThreadTest, ChunksPastTheBoundWhileAnUploadHangsAreDroppedWhole) {
  script_.config = {.channels = 1, .rate = 8000, .format = SampleFormat::F32};
  script_.level = [](int) { return std::vector<float>{0.2f}; };
  script_.stop_after_ticks = 34;
  uploads_.answer = [this](int i) -> Result<net::Response, net::HttpError> {
    if (i == 0) {
      // The audio comes in on the same thread while the recorder is still inside its send call, so
      // the recorder must not hold a lock there that the audio callback also takes. Calling
      // deliver() and not tick() leaves the tick count alone.
      for (int second = 0; second < 300; ++second) script_.deliver(script_.config.rate, second);
    }
    return status_only(200);
  };
  run();
  // After the hang: 120 s held, the next tick's second drops one chunk more,
  // three ticks cut three chunks, and the stop sends the four seconds left.
  std::vector<std::size_t> sizes;
  for (const auto& s : uploads_.sent) sizes.push_back(s.wav.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{960044, 960044, 960044, 960044, 44 + 2 * 64000}));
  // The hang brings ten chunks and four are kept, so six are dropped. The next second makes 121 s
  // and drops the seventh, leaving 91 s; the cuts then run 91 to 61, 62 to 32 and 33 to 3, and the
  // last tick makes it 4 s.
  EXPECT_EQ(log_.count("[rec] 전송 지연으로 조각 버림"), 7);
  for (const auto& l : log_.lines()) {
    if (l.text == "[rec] 전송 지연으로 조각 버림") {
      EXPECT_EQ(l.level, LogLevel::Warn);
    }
  }
  // The 300 seconds delivered during the hang are not counted, as no tick passed for them.
  EXPECT_EQ(secs_->value, 34u);
}

// Through start_recording, on real threads, with ticks of 20 ms.
class StartRecordingTest : public ::testing::Test {
 protected:
  // These callables run on the recorder threads and use the fixture, hence the mutex around urls_
  // and the atomic no_device_.
  RecorderPlatform fast_platform() {
    return RecorderPlatform{
        .default_input_device = [this]() -> std::unique_ptr<audio::InputDevice> {
          if (no_device_) return nullptr;
          return std::make_unique<LiveDevice>();
        },
        .sleep_tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
        .send = [this](const net::Request& r, const net::ClientOptions&) -> Result<net::Response, net::HttpError> {
          std::lock_guard lock(m_);
          urls_.push_back(r.url);
          return status_only(200);
        },
    };
  }
  // The flag and the counter stay null because start_recording supplies them from the RecState;
  // the tests then stop the recorder through state_->recording.
  RecorderJob job(std::string meeting) {
    return RecorderJob{.service_origin = "https://svc.test",
                       .meeting_id = std::move(meeting),
                       .jwt = "t",
                       .participant_id = "p",
                       .speaker = "s",
                       .ca_file = "",
                       .recording = nullptr,
                       .secs = nullptr};
  }
  static bool eventually(const std::function<bool()>& pred) { return testing::eventually(pred); }
  // Waits for the recorder threads to end before the fixture's members are destroyed, since the
  // platform's callables point into it. It lowers just the current flag, so a test that starts a
  // second recording must have stopped the first.
  void TearDown() override {
    state_->recording->store(false);
    EXPECT_TRUE(eventually([] { return live_recorder_threads() == 0; }));
  }

  // A device that delivers 1.5 s of loud mono 1 kHz audio whenever it is started, so
  // every stopped recording has a rest to flush.
  class LiveDevice : public audio::InputDevice {
   public:
    Result<InputConfig, AudioError> default_config() override {
      return InputConfig{.channels = 1, .rate = 1000, .format = SampleFormat::F32};
    }
    Result<std::unique_ptr<audio::InputStream>, AudioError> build_stream(const InputConfig&,
                                                                         InputCallbacks cb) override {
      struct S : audio::InputStream {
        InputCallbacks cb;
        Result<Unit, AudioError> start() override {
          // 1500 frames at 1 kHz are above the one-second limit for a rest and far below a full
          // chunk, so each recording that is stopped makes exactly one upload. The block is
          // delivered inside start() and nothing follows it.
          std::vector<float> block(1500, 0.5f);
          cb.on_f32(block);
          return Unit{};
        }
      };
      auto s = std::make_unique<S>();
      s->cb = std::move(cb);
      return std::unique_ptr<audio::InputStream>(std::move(s));
    }
  };

  std::unique_ptr<RecState> state_ = new_rec_state();
  std::atomic<bool> no_device_{false};
  std::mutex m_;
  std::vector<std::string> urls_;
  LogCapture log_;
};

TEST_F(StartRecordingTest, StatusStartsAtZeroAndASecondStartIsRefused) {
  EXPECT_EQ(to_compact(status_json(recording_status(*state_))), R"({"running":false,"secs":0})");
  ASSERT_TRUE(start_recording(*state_, job("a"), fast_platform()).ok());
  const auto just_started = recording_status(*state_);
  EXPECT_TRUE(just_started.running);
  // One tick may already have passed between the start and this reading.
  EXPECT_LE(just_started.secs, 1u);

  ASSERT_TRUE(eventually([&] { return recording_status(*state_).secs >= 5; }));
  auto again = start_recording(*state_, job("b"), fast_platform());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "already_recording");
  const auto before = recording_status(*state_).secs;
  // The count keeps rising from where it was, so the refused start has neither reset nor replaced
  // the state of the running recording.
  EXPECT_TRUE(eventually([&] { return recording_status(*state_).secs > before; }));
  EXPECT_EQ(live_recorder_threads(), 1);

  state_->recording->store(false);  // rec_stop
  // Needs no waiting: the status follows the flag, even while the thread is still finishing its
  // tick and its flush.
  EXPECT_FALSE(recording_status(*state_).running);
  ASSERT_TRUE(eventually([] { return live_recorder_threads() == 0; }));
  const auto final_secs = recording_status(*state_).secs;
  // Five ticks long, enough for a recorder that had not ended to raise the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recording_status(*state_).secs, final_secs);  // kept until the next start
  std::lock_guard lock(m_);
  EXPECT_EQ(urls_, std::vector<std::string>{"https://svc.test/api/gw/meetings/a/transcript"});
}

TEST_F(StartRecordingTest, StopThenStartAtOnceLeavesExactlyOneLiveRecorder) {
  // The first recorder is still inside its tick when the second recording
  // starts; with one shared flag it would find the flag set again and go on.
  ASSERT_TRUE(start_recording(*state_, job("first"), fast_platform()).ok());
  ASSERT_TRUE(eventually([&] { return recording_status(*state_).secs >= 3; }));
  // Keeps the first recording's counter alive and reachable, because the next start gives state_ a
  // new one.
  auto first_secs = state_->secs;

  state_->recording->store(false);  // rec_stop
  ASSERT_TRUE(start_recording(*state_, job("second"), fast_platform()).ok());
  EXPECT_TRUE(recording_status(*state_).running);

  // The first recorder ends after its flush...
  ASSERT_TRUE(eventually([&] { return log_.count("[rec] 녹음 종료") == 1; }));
  auto count = [](const std::shared_ptr<RecState::Seconds>& s) {
    std::lock_guard lock(s->mutex);
    return s->value;
  };
  // (its thread is counted out after its last line)
  EXPECT_TRUE(eventually([] { return live_recorder_threads() == 1; }));
  const auto first_final = count(first_secs);
  // Ten ticks, in which a first recorder that was still running would have moved its own counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // ...counts no more, and only the second one is left.
  EXPECT_EQ(count(first_secs), first_final);
  EXPECT_EQ(live_recorder_threads(), 1);
  EXPECT_EQ(log_.count("[rec] 녹음 종료"), 1);
  EXPECT_TRUE(eventually([&] { return recording_status(*state_).secs >= 5; }));

  state_->recording->store(false);
  ASSERT_TRUE(eventually([] { return live_recorder_threads() == 0; }));
  EXPECT_EQ(log_.count("[rec] 녹음 종료"), 2);
  std::lock_guard lock(m_);
  // The order is fixed: the first recording was flushed before the second one was told to stop.
  EXPECT_EQ(urls_, (std::vector<std::string>{"https://svc.test/api/gw/meetings/first/transcript",
                                             "https://svc.test/api/gw/meetings/second/transcript"}));
}

TEST_F(StartRecordingTest, NoInputDeviceTurnsRunningFalseWithTheCountAtZero) {
  no_device_ = true;
  // The start succeeds even without a device, because the device is opened on the recorder thread;
  // the failure shows up later, as a log line and a lowered flag.
  ASSERT_TRUE(start_recording(*state_, job(""), fast_platform()).ok());
  EXPECT_TRUE(eventually([&] { return log_.count("[rec] 입력 장치 없음") == 1; }));
  EXPECT_TRUE(eventually([&] { return !recording_status(*state_).running; }));
  EXPECT_EQ(recording_status(*state_).secs, 0u);
  // A new start is accepted afterwards.
  no_device_ = false;
  ASSERT_TRUE(start_recording(*state_, job("x"), fast_platform()).ok());
  EXPECT_TRUE(recording_status(*state_).running);
}

}  // namespace
}  // namespace ornave::recorder
