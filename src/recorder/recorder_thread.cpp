#include "recorder/recorder_thread.h"

#include <chrono>
#include <thread>

#include "recorder/audio_buffer.h"
#include "recorder/rec_log.h"

namespace ornave::recorder {
namespace {

// Ends the recording before capture ran: the page sees `running` turn false.
// The flag is the last thing done, so whoever sees it false sees the line.
void give_up(const RecorderJob& job, const std::string& line) {
  rec_log(LogLevel::Error, line);
  job.recording->store(false);
}

audio::InputCallbacks capture_callbacks(const std::shared_ptr<AudioBuffer>& buffer, std::uint16_t channels) {
  audio::InputCallbacks cb;
  cb.on_f32 = [buffer, channels](std::span<const float> block) { push_mono_samples(*buffer, channels, block); };
  cb.on_i16 = [buffer, channels](std::span<const std::int16_t> block) {
    push_mono_samples(*buffer, channels, samples_from_i16(block));
  };
  cb.on_u16 = [buffer, channels](std::span<const std::uint16_t> block) {
    push_mono_samples(*buffer, channels, samples_from_u16(block));
  };
  cb.on_error = [](std::string_view error) { rec_log(LogLevel::Error, "[rec] 스트림 오류: " + std::string(error)); };
  return cb;
}

// One warning per chunk the buffer dropped while the uploads fell behind.
void log_dropped(AudioBuffer& buffer) {
  for (std::size_t n = buffer.take_dropped(); n > 0; --n) rec_log(LogLevel::Warn, "[rec] 전송 지연으로 조각 버림");
}

}  // namespace

RecorderPlatform default_recorder_platform() {
  return RecorderPlatform{
      .default_input_device = [] { return audio::default_input_device(); },
      .sleep_tick = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); },
      .send = [](const net::Request& r, const net::ClientOptions& o) { return net::send_blocking(r, o); },
  };
}

void recorder_thread(RecorderJob job, RecorderPlatform platform) {
  std::unique_ptr<audio::InputDevice> device = platform.default_input_device();
  if (!device) return give_up(job, "[rec] 입력 장치 없음");

  auto config = device->default_config();
  if (!config) return give_up(job, "[rec] 입력 설정 실패: " + config.error().text);
  const std::uint32_t rate = config->rate;

  auto buffer = std::make_shared<AudioBuffer>(static_cast<std::size_t>(rate) * kChunkSeconds);
  if (config->format == audio::SampleFormat::Other) return give_up(job, "[rec] 지원하지 않는 샘플 포맷");
  auto built = device->build_stream(*config, capture_callbacks(buffer, config->channels));
  if (!built) return give_up(job, "[rec] 스트림 생성 실패: " + built.error().text);
  std::unique_ptr<audio::InputStream> stream = std::move(*built);
  if (Result<Unit, audio::AudioError> started = stream->start(); !started) {
    stream.reset();
    return give_up(job, "[rec] 스트림 시작 실패: " + started.error().text);
  }

  // One request at a time under the upload's whole-exchange limit; the
  // blocking client cannot fail to be built, so there is no fallback client.
  const UploadTarget target{
      .url = transcript_url(job.service_origin, job.meeting_id),
      .jwt = job.jwt,
      .participant_id = job.participant_id,
      .speaker = job.speaker,
      .client = {.ca_file = job.ca_file, .limits = job.limits},
      .timeout = job.limits.chunk_upload,
  };
  const std::size_t chunk_len = static_cast<std::size_t>(rate) * kChunkSeconds;

  while (job.recording->load()) {
    platform.sleep_tick();
    {
      std::lock_guard lock(job.secs->mutex);
      ++job.secs->value;
    }
    log_dropped(*buffer);
    if (auto chunk = buffer->take_front(chunk_len)) upload_chunk(platform.send, target, *chunk, rate);
  }

  stream.reset();  // capture stops; no callback runs after this
  log_dropped(*buffer);
  std::vector<float> rest = buffer->take_all();
  if (rest.size() > rate) upload_chunk(platform.send, target, rest, rate);
  rec_log(LogLevel::Info, "[rec] 녹음 종료");
}

}  // namespace ornave::recorder
