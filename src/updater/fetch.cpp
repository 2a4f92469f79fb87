#include "updater/fetch.h"

#include "lib/net/http.h"
#include "lib/runtime.h"

namespace ornave::updater {

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

asio::awaitable<Result<UpdateManifest>> fetch_update_manifest(const CommandEnv& env) {
  net::Client client(env.runtime->io(), {.ca_file = env.ca_file});
  net::Request request;
  request.url = manifest_request_url(env.update_manifest_url, unix_millis_now());
  request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  request.timeout = kManifestTimeout;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(response.error().text);
  co_return read_update_manifest(response->body);
}

asio::awaitable<Result<std::string>> download_package(const CommandEnv& env, const std::string& url) {
  net::Client client(env.runtime->io(), {.ca_file = env.ca_file});
  net::Request request;
  request.url = url;
  request.timeout = kDownloadTimeout;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(response.error().text);
  co_return std::move(response->body);
}

}  // namespace ornave::updater
