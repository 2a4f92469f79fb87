#include "dm_media/media_fetch.h"

#include "dm_media/media_rules.h"
#include "lib/command_env.h"
#include "lib/net/answer_budget.h"
#include "lib/net/content_length.h"
#include "lib/runtime.h"

namespace ornave {

net::Client& media_client(CommandEnv& env) {
  // Deliberately leaked: see the header.
  static net::Client* client = new net::Client(env.runtime->io(),
                                               net::ClientOptions{.ca_file = env.ca_file, .limits = env.net_limits});
  return *client;
}

std::optional<std::size_t> announced_length(const net::Response& head) { return net::content_length(head); }

namespace {

constexpr std::size_t kFirstRoom = 64 * 1024;
static_assert((kMaxHeldMedia & (kMaxHeldMedia - 1)) == 0 && kMaxHeldMedia % kFirstRoom == 0);

net::Request media_get(const CommandEnv& env, const MediaAuth::Snapshot& creds, const std::string& id,
                       const std::optional<std::string>& range) {
  net::Request request;
  request.method = "GET";
  request.url = media_image_url(env.service_base_url, id);
  request.headers.push_back({"Authorization", "Bearer " + creds.jwt});
  request.headers.push_back({"X-Workspace-Id", creds.workspace_id});
  if (range) request.headers.push_back({"range", *range});
  return request;
}

}  // namespace

asio::awaitable<MediaFetch> fetch_media(CommandEnv& env, const MediaAuth::Snapshot& creds, const std::string& id,
                                        const std::optional<std::string>& range,
                                        std::function<bool(int status)> read_body) {
  net::Request request = media_get(env, creds, id, range);
  request.max_body = kMaxHeldMedia;
  MediaFetch out;
  // The body is held with its share of the answer budget, taken before it
  // grows: for an announced length at once (growing by doubling would
  // briefly need room for one and a half copies of a long recording), else
  // doubling from a power of two, so its room reaches the bound (a power of
  // two too) and never passes it.
  auto held = std::make_shared<net::HeldText>(kMaxHeldMedia);
  std::function<bool(const net::Response&)> on_head = [&](const net::Response& head) {
    out.head = head;
    out.body_read = read_body(head.status);
    if (!out.body_read) return false;
    // A body announced past the bound fails at once, as it would at the
    // bound.
    const std::optional<std::size_t> length = announced_length(head);
    if (length && *length > kMaxHeldMedia) {
      out.error = "error decoding response body";
      return false;
    }
    held->announce(length ? *length : kFirstRoom);
    return true;
  };
  std::function<net::Pace(std::string_view, const net::Resume&)> on_data =
      [held](std::string_view piece, const net::Resume& resume) { return held->take(piece, resume); };
  auto result = co_await media_client(env).stream_paced(std::move(request), std::move(on_head), std::move(on_data));
  // A transfer that we stopped ourselves after the head is not a failure.
  if (!result && !out.error && (!out.head || out.body_read)) out.error = std::move(result).error().text;
  if (!out.error) {
    out.body = std::move(held->text);
    out.body_share = held->share;
  }
  co_return out;
}

asio::awaitable<MediaFetch> fetch_media_paced(CommandEnv& env, const MediaAuth::Snapshot& creds, const std::string& id,
                                              const std::optional<std::string>& range,
                                              std::function<bool(const net::Response&)> on_head,
                                              std::function<net::Pace(std::string_view, const net::Resume&)> on_data,
                                              std::size_t max_body) {
  net::Request request = media_get(env, creds, id, range);
  request.max_body = max_body;
  MediaFetch out;
  std::function<bool(const net::Response&)> head_seen = [&](const net::Response& head) {
    out.head = head;
    out.body_read = on_head(head);
    return out.body_read;
  };
  auto result = co_await media_client(env).stream_paced(std::move(request), std::move(head_seen), std::move(on_data));
  if (!result && result.error().kind == net::FailureKind::Stopped) {
    out.stopped = out.body_read;
  } else if (!result && (!out.head || out.body_read)) {
    out.error = std::move(result).error().text;
  }
  co_return out;
}

}  // namespace ornave
