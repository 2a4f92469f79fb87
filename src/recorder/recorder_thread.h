// The recorder thread: one per recording, started by rec_start and never
// joined. It opens the default input device, mixes the capture down to mono
// into its buffer, counts one second per tick into the recording's `secs`,
// cuts and uploads a chunk of 30 seconds of samples whenever the buffer holds
// one, and once its stop token is cleared stops the capture, uploads what is
// left (more than one second of audio) and ends.
//
//   std::thread(recorder_thread, std::move(job), default_recorder_platform()).detach();
//
// Everything the thread touches is owned by the job or by the thread itself,
// so the process may exit while it runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio_capture.h"
#include "lib/rec_state.h"
#include "recorder/upload_chunk.h"

namespace ornave::recorder {

struct RecorderJob {
  std::string service_origin;  // no trailing slash
  std::string meeting_id;
  std::string jwt;
  std::string participant_id;
  std::string speaker;
  std::string ca_file;  // test builds: the CA the uploads trust
  // The environment's limits of every request; the uploads take their
  // connect and idle limits and their whole-exchange limit from here.
  net::TimeLimits limits;
  // This recording's own stop token and counter (also held by RecState while
  // it is the current recording).
  std::shared_ptr<std::atomic<bool>> recording;
  std::shared_ptr<RecState::Seconds> secs;
};

// What the thread needs from the system; tests substitute each part.
struct RecorderPlatform {
  std::function<std::unique_ptr<audio::InputDevice>()> default_input_device;
  std::function<void()> sleep_tick;  // one second
  UploadSender send;
};

// PulseAudio, a real one-second sleep, the blocking HTTP client.
RecorderPlatform default_recorder_platform();

inline constexpr std::uint32_t kChunkSeconds = 30;

void recorder_thread(RecorderJob job, RecorderPlatform platform);

}  // namespace ornave::recorder
