// What differs when the service speaks HTTP/2: a head or trailers past the
// bound fail as they do over HTTP/1.1, whoever's buffer they fill first.
#include <gtest/gtest.h>

#include <string>

#include "fake_service/test_ca.h"
#include "net/net_fixture.h"
#include "support/service_process.h"

namespace ornave::testing {
namespace {

class OverHttp2 : public NetFixture {};

TEST_F(OverHttp2, ALongHeadOrLongTrailersFailAsOverHttp11) {
  ServiceProcess h2(ORNAVE_H2_SERVICE, {{"cert", test_ca().server_pem}, {"key", test_ca().server_key}});
  if (!h2.ready()) GTEST_SKIP() << "no node to serve HTTP/2";
  const std::string decoding = "error decoding response body";
  struct Row {
    const char* name;
    std::string path;
    std::string want;  // the body, or the failure
  };
  const Row rows[] = {
      {"a head of 2 MiB", "/head?bytes=2097152", decoding},
      {"a head of 300 KiB", "/head?bytes=307200", decoding},
      {"trailers of 2 MiB", "/trailers?bytes=2097152", decoding},
      {"trailers of 300 KiB", "/trailers?bytes=307200", decoding},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto held = send(net::Request{.url = h2.base_url() + row.path});
    EXPECT_EQ(held ? held->body : held.error().text, row.want);
    auto streamed = await_on(runtime.io(), [](CommandEnv& e, std::string u) -> asio::awaitable<std::string> {
      auto client = net::make_client(e);
      std::string body;
      net::Request req{.url = u};
      auto r = co_await client.stream(
          std::move(req), [](const net::Response&) { return true; },
          [&body](std::string_view piece) {
            body.append(piece);
            return true;
          });
      co_return r ? body : r.error().text;
    }(env, h2.base_url() + row.path));
    EXPECT_EQ(streamed, row.want);
  }
}

}  // namespace
}  // namespace ornave::testing
