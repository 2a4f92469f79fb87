// A chunk's upload against a service whose answer never ends: the answer is
// never read, and the upload still ends having taken no more than a bounded
// part of it, so the recorder thread goes on with the next chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_service/fake_service.h"
#include "lib/net/http.h"
#include "recorder/upload_chunk.h"

namespace ornave::testing {
namespace {

TEST(ChunkUpload, AnAnswerThatNeverEndsIsCutAtTheBound) {
  FakeService svc;
  FakeResponse endless = FakeResponse::text(200, std::string(64 * 1024, 'e'), "application/json");
  endless.fault = FakeResponse::Fault::EndlessBody;
  FakeResponse endless_redirect = FakeResponse::redirect(302, "/api/gw/meetings/m/transcript");
  endless_redirect.body = std::string(64 * 1024, 'r');
  endless_redirect.fault = FakeResponse::Fault::EndlessBody;
  const std::pair<const char*, FakeResponse> cases[] = {{"endless", endless},
                                                        {"endless redirect body", endless_redirect}};
  // One loud second at 16 kHz: past the loudness gate.
  std::vector<float> chunk(16000);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.5f * std::sin(static_cast<float>(i) * 0.1f);
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    svc.on("POST", "/api/gw/meetings/m/transcript", [r = answer](const FakeRequest&) { return r; });
    const std::size_t sent_before = svc.bytes_sent();
    recorder::UploadTarget target{.url = recorder::transcript_url(svc.base_url(), "m"),
                                  .jwt = "tok",
                                  .participant_id = "p",
                                  .speaker = "s",
                                  .client = {.ca_file = FakeService::ca_file()}};
    recorder::upload_chunk([](const net::Request& r, const net::ClientOptions& o) { return net::send_blocking(r, o); },
                           target, chunk, 16000);
    // The bound, and what the socket buffers held beyond it.
    EXPECT_LE(svc.bytes_sent() - sent_before, net::kDefaultMaxBody + (std::size_t{32} << 20));
  }
}

}  // namespace
}  // namespace ornave::testing
