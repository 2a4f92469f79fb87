#include "fake_service/routes_meetings.h"

#include <openssl/evp.h>

namespace ornave::testing {
namespace {

constexpr std::string_view kPrefix = "/api/gw/meetings/";
constexpr std::string_view kSuffix = "/transcript";

bool is_transcript_path(std::string_view path) {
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
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

void install_meetings_routes(FakeService& svc, MeetingRoutesOptions options) {
  svc.on_prefix("POST", std::string(kPrefix), [options](const FakeRequest& r) {
    if (!is_transcript_path(r.path)) return FakeResponse::text(404, "");
    FakeResponse res = FakeResponse::json(options.status, nlohmann::json::object());
    res.delay = options.delay;
    return res;
  });
}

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
    if (u.json.is_object() && u.json.contains("audio") && u.json["audio"].is_string()) {
      u.wav = decode_base64(u.json["audio"].get<std::string>());
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace ornave::testing
