/*
 * Imitates the meeting endpoints: creating a meeting, joining it, taking transcript uploads and
 * returning transcript and minutes. Uploads are not stored by the handlers. Instead
 * transcript_uploads rebuilds them from the service's request log, both for its callers and for
 * the transcript answer. Only two counters, for meeting and participant ids, are kept between
 * requests.
 */
#include "fake_service/routes_meetings.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace ornave::testing {
namespace {

constexpr std::string_view kPrefix = "/api/gw/meetings/";
constexpr std::string_view kSuffix = "/transcript";

bool is_transcript_path(std::string_view path) {
  // The length test must come first: it ensures a non-empty id and keeps the subtraction below
  // from wrapping. It also rejects "/api/gw/meetings/transcript", where prefix and suffix would
  // share a slash.
  return path.size() > kPrefix.size() + kSuffix.size() && path.starts_with(kPrefix) && path.ends_with(kSuffix) &&
         path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()).find('/') == std::string_view::npos;
}

// Strict standard base64 with padding; nullopt-like empty string on error.
std::string decode_base64(const std::string& text) {
  if (text.size() % 4 != 0) return {};
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are taken off here: "TQ==" gives
  // 3, minus 2 leaves the single byte "M".
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// The page calls from its own origin: every answer admits it.
FakeResponse with_cors(const FakeRequest& r, FakeResponse res) {
  res.headers.emplace_back("Access-Control-Allow-Origin", r.header("origin").value_or("*"));
  res.headers.emplace_back("Vary", "Origin");
  return res;
}

// "<id>" or "<id>/<rest>" after the prefix; nothing for deeper paths.
struct MeetingTarget {
  std::string id;
  std::string rest;  // "", "transcript" or "minutes"
};
std::optional<MeetingTarget> meeting_target(std::string_view path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view tail = path.substr(kPrefix.size());
  const std::size_t slash = tail.find('/');
  // Without a slash the position is npos and the whole tail becomes the id. "m1/minutes" splits
  // into "m1" and "minutes", and "m1/" is treated like "m1".
  MeetingTarget t{std::string(tail.substr(0, slash)),
                  slash == std::string_view::npos ? "" : std::string(tail.substr(slash + 1))};
  if (t.id.empty() || t.rest.find('/') != std::string::npos) return std::nullopt;
  return t;
}

nlohmann::json transcript_of(const FakeService& svc, const std::string& meeting) {
  nlohmann::json lines = nlohmann::json::array();
  int n = 0;
  for (const TranscriptUpload& u : transcript_uploads(svc)) {
    if (u.meeting != meeting) continue;
    // Counts only this meeting's uploads, so its first line is "chunk 1" at 09:01 even if other
    // meetings uploaded earlier. The minutes wrap after 59.
    ++n;
    char at[32];
    std::snprintf(at, sizeof at, "2024-05-01T09:%02d:00Z", n % 60);
    const std::string speaker = u.json.is_object() ? u.json.value("speaker", "") : "";
    // The byte count is that of the decoded audio, and 0 when the audio was missing or could not
    // be decoded.
    const std::string text = "chunk " + std::to_string(n) + ": " + speaker + ", " + std::to_string(u.wav.size()) +
                             " bytes";
    lines.push_back({{"at", at}, {"text", text}});
  }
  return {{"lines", lines}};
}

}  // namespace

void install_meetings_routes(FakeService& svc, MeetingRoutesOptions options) {
  // Handlers run on the service's one thread.
  auto meetings = std::make_shared<int>(0);
  // The counters sit behind shared_ptr because a lambda's by-value captures are const inside it.
  // Participant numbers run on across meetings.
  auto participants = std::make_shared<int>(0);
  svc.on("POST", "/api/gw/meetings", [meetings](const FakeRequest& r) {
    return with_cors(r, FakeResponse::json(200, {{"id", "meet-" + std::to_string(++*meetings)}}));
  });
  // The prefix has no trailing slash, so it covers creating a meeting as well as the paths below
  // it.
  svc.on_prefix("OPTIONS", "/api/gw/meetings", [](const FakeRequest& r) {
    FakeResponse res = FakeResponse::text(204, "");
    res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST");
    res.headers.emplace_back("Access-Control-Allow-Headers", "authorization, content-type");
    return with_cors(r, std::move(res));
  });
  svc.on_prefix("POST", std::string(kPrefix), [options, participants](const FakeRequest& r) {
    // Uploads must be handled before the general case, which would answer 404 to "transcript".
    // Status and delay come from the options, so a test can imitate a failing or slow service.
    if (is_transcript_path(r.path)) {
      FakeResponse res = FakeResponse::json(options.status, nlohmann::json::object());
      res.delay = options.delay;
      return res;
    }
    const auto t = meeting_target(r.path);
    if (!t || (!t->rest.empty() && t->rest != "minutes")) return FakeResponse::text(404, "");
    const nlohmann::json body = r.json();
    // Only a "join" action on the meeting itself returns a participant; other accepted posts,
    // including those to minutes, get an empty object.
    if (t->rest.empty() && body.is_object() && body.value("action", "") == "join") {
      return with_cors(r, FakeResponse::json(200, {{"participantId", "part-" + std::to_string(++*participants)},
                                                   {"displayName", "김 테스트"}}));
    }
    return with_cors(r, FakeResponse::json(200, nlohmann::json::object()));
  });
  // The service is captured by reference so that the transcript reflects the log at the time of
  // the request.
  svc.on_prefix("GET", std::string(kPrefix), [&svc](const FakeRequest& r) {
    const auto t = meeting_target(r.path);
    if (t && t->rest == "transcript") return with_cors(r, FakeResponse::json(200, transcript_of(svc, t->id)));
    if (t && t->rest == "minutes") return with_cors(r, FakeResponse::json(200, {{"status", "DONE"}}));
    return FakeResponse::text(404, "");
  });
}

// Returns the uploads in log order. The status they were answered with plays no part, so uploads
// refused through the options are listed too.
std::vector<TranscriptUpload> transcript_uploads(const FakeService& svc) {
  std::vector<TranscriptUpload> out;
  for (const FakeRequest& r : svc.requests()) {
    if (r.method != "POST" || !is_transcript_path(r.path)) continue;
    TranscriptUpload u;
    u.meeting = r.path.substr(kPrefix.size(), r.path.size() - kPrefix.size() - kSuffix.size());
    u.authorization = r.header("authorization").value_or("");
    u.content_type = r.header("content-type").value_or("");
    u.body = r.body;
    u.json = r.json();
    // Without a string in "audio" the wav stays empty, and the raw body and parsed JSON remain
    // available to the caller.
    if (u.json.is_object() && u.json.contains("audio") && u.json["audio"].is_string()) {
      u.wav = decode_base64(u.json["audio"].get<std::string>());
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace ornave::testing
