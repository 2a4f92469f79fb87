#include "recorder/recording.h"

#include <system_error>
#include <thread>

namespace ornave::recorder {
namespace {

// Trivially destructible, so it stays usable while the process exits.
std::atomic<int> g_live_threads{0};

}  // namespace

int live_recorder_threads() { return g_live_threads.load(); }

RecorderJob recorder_job(const CommandArgs& args, const CommandEnv& env) {
  return RecorderJob{
      .service_origin = env.service_base_url,
      .meeting_id = args.str("meetingId"),
      .jwt = args.str("jwt"),
      .participant_id = args.str("participantId"),
      .speaker = args.str("speaker"),
      .ca_file = env.ca_file,
      .limits = env.net_limits,
      .recording = nullptr,
      .secs = nullptr,
  };
}

Result<Json> start_recording(RecState& state, RecorderJob job, RecorderPlatform platform) {
  if (state.recording->load()) return fail("already_recording");

  // A stopped recorder may still be finishing its last tick or upload; it
  // keeps its own cleared token and counter, so nothing of this recording can
  // revive it or be counted by it. (std::mutex cannot be left poisoned, so
  // the "lock" refusal has no cause here.)
  auto recording = std::make_shared<std::atomic<bool>>(true);
  auto secs = std::make_shared<RecState::Seconds>();
  job.recording = recording;
  job.secs = secs;
  g_live_threads.fetch_add(1);
  try {
    std::thread([job = std::move(job), platform = std::move(platform)]() mutable {
      recorder_thread(std::move(job), std::move(platform));
      g_live_threads.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    g_live_threads.fetch_sub(1);
    return fail(std::string("recorder_thread: ") + e.what());
  }
  state.recording = std::move(recording);
  state.secs = std::move(secs);
  return Json(nullptr);
}

RecordingStatus recording_status(const RecState& state) {
  RecordingStatus s;
  s.running = state.recording->load();
  std::lock_guard lock(state.secs->mutex);
  s.secs = state.secs->value;
  return s;
}

Json status_json(const RecordingStatus& status) {
  Json j = Json::object();
  j["running"] = status.running;
  j["secs"] = status.secs;
  return j;
}

}  // namespace ornave::recorder
