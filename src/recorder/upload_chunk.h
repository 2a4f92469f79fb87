// upload_chunk: one chunk of recorded audio -> one transcription request.
// Silent and empty chunks are skipped without a trace; failures are logged
// (never with the token) and the chunk is lost; nothing is retried.
//
//   UploadTarget t{.url = transcript_url(origin, meeting_id), .jwt = jwt, ...};
//   upload_chunk(net::send_blocking, t, chunk, 48000);   // blocks until answered or failed
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/net/http.h"

namespace ornave::recorder {

using UploadSender =
    std::function<Result<net::Response, net::HttpError>(const net::Request&, const net::ClientOptions&)>;

struct UploadTarget {
  std::string url;
  std::string jwt;
  std::string participant_id;
  std::string speaker;
  net::ClientOptions client;
  std::chrono::milliseconds timeout = net::TimeLimits{}.chunk_upload;
};

// origin + "/api/gw/meetings/" + the meeting id as one encoded segment + "/transcript"
std::string transcript_url(std::string_view origin, std::string_view meeting_id);

void upload_chunk(const UploadSender& send, const UploadTarget& target, std::span<const float> samples,
                  std::uint32_t rate);

}  // namespace ornave::recorder
