// One upstream GET of a message's media through the process-wide
// `media_client`, as the media answers and the attachment download need it:
// the head is kept apart from the body, so that "no answer at all", "an answer
// whose body broke off" and "an answer we chose not to read" stay distinct.
//
//   auto up = co_await fetch_media(env, creds, id, range, [](int) { return true; });
//   if (!up.head) ... no answer (up.error has the client's text)
//   else if (up.error) ... body broke off
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/media_auth.h"
#include "lib/net/http.h"

namespace ornave {

struct CommandEnv;

// The one HTTP client of all media requests and downloads, created on first
// use with the default settings and the environment's limits (and the test CA
// of test builds). It lives until the process ends: it is never destroyed, so
// no exit-time ordering with the task runtime can bite.
net::Client& media_client(CommandEnv& env);

struct MediaFetch {
  std::optional<net::Response> head;  // status and headers, when an answer arrived
  std::string body;                   // what was read (all of it unless `error`)
  std::shared_ptr<void> body_share;   // the body's share of the answer budget, while it is held
  std::optional<std::string> error;   // the client's text for the failure, if any
  bool body_read = false;             // false when read_body() declined the status
  // The reader stopped the body before its end (its own reason, no `error`):
  // what it took is not the whole body.
  bool stopped = false;
};

// The Content-Length an answer announces, when it has one; a length that
// cannot be read is past every bound (net::content_length).
std::optional<std::size_t> announced_length(const net::Response& head);

// The most of a medium held whole in memory (the `dmmedia` scheme's
// answer): a voice message of over an hour. A longer body, or one that never
// ends, fails like a body that broke off.
inline constexpr std::size_t kMaxHeldMedia = std::size_t{64} << 20;

// GET media_image_url(id) with "Authorization", "X-Workspace-Id" and, when
// given, "range", in that order. `read_body(status)` decides whether the body
// is read after the head has arrived; it is held, at most kMaxHeldMedia.
asio::awaitable<MediaFetch> fetch_media(CommandEnv& env, const MediaAuth::Snapshot& creds, const std::string& id,
                                        const std::optional<std::string>& range,
                                        std::function<bool(int status)> read_body);

// The same GET with the body handed to `on_data` as it arrives (`body` stays
// empty); `on_head` decides whether it is read at all. `max_body` bounds the
// bytes taken, redirects' bodies included; the reader that passes the body on
// at its own pace may go without (net::kStreamedWithoutBound).
asio::awaitable<MediaFetch> fetch_media_paced(CommandEnv& env, const MediaAuth::Snapshot& creds, const std::string& id,
                                              const std::optional<std::string>& range,
                                              std::function<bool(const net::Response&)> on_head,
                                              std::function<net::Pace(std::string_view, const net::Resume&)> on_data,
                                              std::size_t max_body);

}  // namespace ornave
