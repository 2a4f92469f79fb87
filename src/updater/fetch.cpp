#include "updater/fetch.h"

#include "lib/net/content_length.h"
#include "lib/net/http.h"
#include "lib/runtime.h"

namespace ornave::updater {
namespace {

// The body, or `too_large` once it would pass `cap` bytes: the transfer then
// stops at once (at the head when its length already says so), so an answer
// that never ends costs no more than `cap`. The body takes its room in the
// answer budget before it grows.
asio::awaitable<Result<net::HeldText>> fetch_at_most(const CommandEnv& env, net::Request request, std::size_t cap,
                                                     std::string too_large) {
  net::Client client(env.runtime->io(), {.ca_file = env.ca_file, .limits = env.net_limits});
  // The reader below is the bound, with a failure text of its own.
  request.max_body = net::kStreamedWithoutBound;
  auto held = std::make_shared<net::HeldText>(cap);
  bool over = false;
  std::function<bool(const net::Response&)> on_head = [&](const net::Response& head) {
    const std::optional<std::size_t> length = net::content_length(head);
    over = length && *length > cap;
    held->announce(length);
    return !over;
  };
  std::function<net::Pace(std::string_view, const net::Resume&)> on_data = [&](std::string_view piece,
                                                                               const net::Resume& resume) {
    over = piece.size() > cap - held->text.size();
    return over ? net::Pace::Stop : held->take(piece, resume);
  };
  auto response = co_await client.stream_paced(std::move(request), on_head, on_data);
  if (over) co_return fail(std::move(too_large));
  if (!response) co_return fail(response.error().text);
  co_return std::move(*held);
}

}  // namespace

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

asio::awaitable<Result<UpdateManifest>> fetch_update_manifest(const CommandEnv& env, std::size_t cap) {
  net::Request request;
  request.url = manifest_request_url(env.update_manifest_url, unix_millis_now());
  request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  request.timeout = env.net_limits.manifest;
  auto body = co_await fetch_at_most(env, std::move(request), cap, "error decoding response body");
  if (!body) co_return std::move(body).error();
  co_return read_update_manifest(body->text);
}

asio::awaitable<Result<net::HeldText>> download_package(const CommandEnv& env, const std::string& url,
                                                        std::size_t cap) {
  net::Request request;
  request.url = url;
  request.timeout = env.net_limits.package;
  co_return co_await fetch_at_most(env, std::move(request), cap, "error reading response body for url (" + url + ")");
}

}  // namespace ornave::updater
