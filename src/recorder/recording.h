// Starting a recording and reading its status; the bodies of rec_start and
// rec_status.
//
//   auto r = start_recording(state, {.service_origin = env.service_base_url, .jwt = ...}, platform);
//   RecordingStatus s = recording_status(state);   // {running, secs}
//
// UI thread only: these functions replace and read RecState's handles.
#pragma once

#include <cstdint>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/rec_state.h"
#include "recorder/recorder_thread.h"

namespace ornave::recorder {

// rec_start's job: its arguments (jwt, meetingId, participantId, speaker)
// and what the environment gives every request (origin, CA, limits); the
// handles are left for start_recording.
RecorderJob recorder_job(const CommandArgs& args, const CommandEnv& env);

struct RecordingStatus {
  bool running = false;
  std::uint64_t secs = 0;
};

// Fails with "already_recording" while the current recording is marked as
// running (nothing changes). Otherwise gives the state a fresh stop token
// (set) and a fresh counter (0), and starts the recorder thread on a job
// built from `job`'s strings and those handles; returns without waiting.
Result<Json> start_recording(RecState& state, RecorderJob job, RecorderPlatform platform);

RecordingStatus recording_status(const RecState& state);

// Recorder threads started by start_recording that have not ended yet.
int live_recorder_threads();

// {"running": …, "secs": …}
Json status_json(const RecordingStatus& status);

}  // namespace ornave::recorder
