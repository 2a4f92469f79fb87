// Meetings of the fake service: the recorder POSTs every chunk to
// /api/gw/meetings/<meeting id, encoded>/transcript, and the page's recorder
// panel creates, joins, leaves and ends meetings, reads their transcript and
// asks for minutes (answered with the CORS headers a page of another origin
// needs):
//   POST /api/gw/meetings               -> {"id": "meet-<n>"}
//   POST /api/gw/meetings/<id> join     -> {"participantId": "part-<n>", "displayName": "김 테스트"}
//        leave / end                    -> {}
//   GET  /api/gw/meetings/<id>/transcript -> one line per chunk uploaded so far:
//        {"at": "2024-05-01T09:<nn>:00Z", "text": "chunk <n>: <speaker>, <wav bytes> bytes"}
//   POST /api/gw/meetings/<id>/minutes  -> {};  GET -> {"status": "DONE"}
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
  int status = 200;  // of the transcript uploads
  std::chrono::milliseconds delay{0};
};

void install_meetings_routes(FakeService& svc, MeetingRoutesOptions options = {});

struct TranscriptUpload {
  std::string meeting;        // the path segment, still encoded
  std::string authorization;  // header value
  std::string content_type;
  std::string body;     // raw
  nlohmann::json json;  // parsed body (discarded when not JSON)
  std::string wav;      // `audio` decoded from base64; empty when it is not
};

// Every transcript upload received so far, in arrival order.
std::vector<TranscriptUpload> transcript_uploads(const FakeService& svc);

}  // namespace ornave::testing
