// A runtime that ends while a medium is still streaming to the player: the
// connection's task goes with it and lets go of its socket. A process of its
// own, since the media client is bound to the first runtime it meets.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dm_media/media_listener.h"
#include "dm_media/paced_reader.h"
#include "fake_service/fake_service.h"
#include "lib/command_env.h"
#include "lib/media_auth.h"
#include "lib/runtime.h"

namespace ornave {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::FakeService;
using testing::PacedReader;

TEST(MediaShutdown, AStreamThatOutlivesItsRuntimeClosesTheConnection) {
  // The service outlives the runtime, so the medium is still half-way when
  // the runtime ends: its second half never comes.
  FakeService service;
  const std::string medium(2 << 20, 'm');
  service.on("GET", "/api/dm/messages/image", [&](const FakeRequest&) {
    FakeResponse r = FakeResponse::text(200, medium, "audio/wav");
    r.fault = FakeResponse::Fault::StallMidBody;
    return r;
  });
  MediaAuth auth;
  auth.replace("tok", "ws1");
  auto runtime = std::make_unique<TaskRuntime>(2, 1);
  CommandEnv env;
  env.service_base_url = service.base_url();
  env.ca_file = FakeService::ca_file();
  env.runtime = runtime.get();
  env.media_auth = &auth;
  auto listener = MediaListener::start(runtime->io(), [&env](MediaRequest r, std::function<void(MediaAnswer)> d) {
    serve_media_request(env, std::move(r), std::move(d));
  });
  ASSERT_TRUE(listener);

  const std::string target = listener->base_url().substr(listener->origin().size()) + "m1";
  PacedReader reader(listener->port(),
                     "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(listener->port()) + "\r\n\r\n");
  reader.read_until_body(medium.size() / 2);
  ASSERT_EQ(reader.body().size(), medium.size() / 2);

  listener.reset();
  runtime.reset();
  // The runtime is gone whole by now; the wait only lets the end arrive.
  EXPECT_TRUE(reader.ends_within(std::chrono::seconds(60)));
  EXPECT_EQ(reader.body().size(), medium.size() / 2);
}

}  // namespace
}  // namespace ornave
