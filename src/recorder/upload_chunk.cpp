/*
 * Turns one chunk of samples into a POST through the sender it is given. A chunk that passes the
 * loudness gate is resampled, wrapped as WAV and embedded in the JSON body. Transport errors and
 * statuses outside 200..299 end in one warning each, and the caller gets no result.
 */
#include "recorder/upload_chunk.h"

#include "lib/url/percent.h"
#include "recorder/chunk_encoding.h"
#include "recorder/rec_log.h"

namespace ornave::recorder {
namespace {

// A log line must never carry the bearer token, whatever a client's error
// text happens to echo back.
std::string without_token(std::string text, const std::string& jwt) {
  // An empty needle matches everywhere and each insertion lengthens the text, so the loop below
  // would never end.
  if (jwt.empty()) return text;
  // Resuming past the three inserted asterisks keeps a token such as "*" from matching its own
  // replacement forever.
  for (std::size_t at = text.find(jwt); at != std::string::npos; at = text.find(jwt, at + 3)) {
    text.replace(at, jwt.size(), "***");
  }
  return text;
}

}  // namespace

std::string transcript_url(std::string_view origin, std::string_view meeting_id) {
  std::string url(origin);
  url += "/api/gw/meetings/";
  url += url::percent_encode(meeting_id);
  url += "/transcript";
  return url;
}

void upload_chunk(const UploadSender& send, const UploadTarget& target, std::span<const float> samples,
                  std::uint32_t rate) {
  if (samples.empty() || !passes_loudness_gate(samples)) return;

  net::Request request;
  request.method = "POST";
  request.url = target.url;
  request.headers = {{"Authorization", "Bearer " + target.jwt}, {"Content-Type", "application/json"}};
  // At 48000 Hz, 1,440,000 samples become 480,000, a WAV of 960,044 bytes and 1,280,060 base64
  // characters.
  request.body = transcript_chunk_body(wav_file(resample_to_16k(samples, rate)), target.participant_id, target.speaker);
  request.timeout = target.timeout;

  auto answer = send(request, target.client);
  if (!answer) {
    rec_log(LogLevel::Warn, "[rec] 조각 전송 오류: " + without_token(answer.error().text, target.jwt));
    return;
  }
  const int status = answer->status;
  if (status < 200 || status > 299) {
    std::string_view reason = net::standard_reason(status);
    if (reason.empty()) reason = "<unknown status code>";
    rec_log(LogLevel::Warn, "[rec] 조각 전송 실패: " + std::to_string(status) + " " + std::string(reason));
  }
}

}  // namespace ornave::recorder
