// Meeting transcript uploads of the fake service: the recorder POSTs every
// chunk to /api/gw/meetings/<meeting id, encoded>/transcript.
//
//   install_meetings_routes(svc);                          // every meeting answers 200 {}
//   install_meetings_routes(svc, {.status = 401});         // or a scripted answer
//   for (const TranscriptUpload& u : transcript_uploads(svc)) ... u.wav.size() ...
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

struct MeetingRoutesOptions {
  int status = 200;
  std::chrono::milliseconds delay{0};
};

void install_meetings_routes(FakeService& svc, MeetingRoutesOptions options = {});

struct TranscriptUpload {
  std::string meeting;        // the path segment, still encoded
  std::string authorization;  // header value
  std::string content_type;
  std::string body;           // raw
  nlohmann::json json;        // parsed body (discarded when not JSON)
  std::string wav;            // `audio` decoded from base64; empty when it is not
};

// Every transcript upload received so far, in arrival order.
std::vector<TranscriptUpload> transcript_uploads(const FakeService& svc);

}  // namespace ornave::testing
