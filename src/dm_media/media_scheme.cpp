#include "dm_media/media_scheme.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <exception>
#include <memory>

#include "lib/media_auth.h"
#include "dm_media/media_fetch.h"
#include "dm_media/media_log.h"
#include "dm_media/media_rules.h"
#include "lib/command_env.h"
#include "lib/runtime.h"

namespace ornave {
namespace {

// What a media task needs, copied out of the request when it arrives.
struct PendingMedia {
  std::optional<std::string> message_id;
  std::string allow_origin;
  MediaAuth::Snapshot creds;
  std::optional<std::string> range;
};

// The answer's head: the upstream status, our origin, "accept-ranges", and the
// four upstream headers that a media element needs, in a fixed order.
MediaAnswer media_head(const net::Response& up, const std::string& allow_origin) {
  MediaAnswer a;
  a.status = up.status;
  a.headers.push_back({"Access-Control-Allow-Origin", allow_origin});
  a.headers.push_back({"accept-ranges", "bytes"});
  for (const char* name : {"content-type", "content-length", "content-range", "cache-control"}) {
    if (auto v = up.header(name)) a.headers.push_back({name, *v});
  }
  return a;
}

bool head_is_sendable(const MediaAnswer& a) {
  if (a.status < 100 || a.status > 999) return false;
  for (const auto& h : a.headers) {
    for (char c : h.value) {
      if (c == '\r' || c == '\n' || c == '\0') return false;
    }
  }
  return true;
}

asio::awaitable<MediaAnswer> answer_media(CommandEnv& env, PendingMedia m) {
  if (!m.message_id) co_return media_response(400, m.allow_origin);
  const std::string& id = *m.message_id;
  if (m.creds.jwt.empty() || m.creds.workspace_id.empty()) {
    media_log_line("[dmmedia] " + id + " no-session → 401");
    co_return media_response(401, m.allow_origin);
  }

  std::function<bool(int)> read_any = [](int) { return true; };
  MediaFetch up = co_await fetch_media(env, m.creds, id, m.range, std::move(read_any));
  if (!up.head) {
    media_log_line("[dmmedia] " + id + " range=" + range_for_log(m.range) + " network error: " +
                   up.error.value_or(""));
    co_return media_response(502, m.allow_origin);
  }
  MediaAnswer answer = media_head(*up.head, m.allow_origin);
  std::string content_range = printable_header_value(up.head->header("content-range").value_or("")).value_or("");
  if (up.error) {
    media_log_line("[dmmedia] " + id + " body error: " + *up.error);
    co_return media_response(502, m.allow_origin);
  }

  media_log_line("[dmmedia] " + id + " req-range=" + (m.range ? *m.range : "-") + " → " +
                 std::to_string(up.head->status) + " content-range=" +
                 (content_range.empty() ? "-" : content_range) + " bytes=" + std::to_string(up.body.size()));
  if (!head_is_sendable(answer)) co_return media_response(502, m.allow_origin);
  answer.body = std::move(up.body);
  co_return answer;
}

asio::awaitable<void> run_media_task(CommandEnv* env, PendingMedia m, std::function<void(MediaAnswer)> done) {
  std::string allow_origin = m.allow_origin;
  MediaAnswer answer;
  try {
    answer = co_await answer_media(*env, std::move(m));
  } catch (const std::exception&) {
    // Nothing below throws by design; this keeps "exactly one answer" true
    // even if something does (an allocation failure).
    answer = media_response(502, allow_origin);
  }
  done(std::move(answer));
}

}  // namespace

void serve_media_request(CommandEnv& env, MediaRequest request, std::function<void(MediaAnswer)> done) {
  PendingMedia m;
  if (env.media_auth) m.creds = env.media_auth->snapshot();
  m.allow_origin = request.origin ? printable_header_value(*request.origin).value_or("*") : "*";
  if (request.range) m.range = printable_header_value(*request.range);
  m.message_id = message_id_from_path(request.path);
  asio::co_spawn(env.runtime->io(), run_media_task(&env, std::move(m), std::move(done)), asio::detached);
}

}  // namespace ornave
