#include "dm_media/media_scheme.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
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
  bool streamed = false;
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

// The refusals that need no upstream request.
std::optional<MediaAnswer> refuse_early(const PendingMedia& m) {
  if (!m.message_id) return media_response(400, m.allow_origin);
  if (m.creds.jwt.empty() || m.creds.workspace_id.empty()) {
    media_log_line("[dmmedia] " + *m.message_id + " no-session → 401");
    return media_response(401, m.allow_origin);
  }
  return std::nullopt;
}

void log_no_answer(const PendingMedia& m, const MediaFetch& up) {
  media_log_line("[dmmedia] " + *m.message_id + " range=" + range_for_log(m.range) +
                 " network error: " + up.error.value_or(""));
}

void log_summary(const PendingMedia& m, const net::Response& head, std::size_t bytes) {
  std::string content_range = printable_header_value(head.header("content-range").value_or("")).value_or("");
  media_log_line("[dmmedia] " + *m.message_id + " req-range=" + (m.range ? *m.range : "-") + " → " +
                 std::to_string(head.status) + " content-range=" + (content_range.empty() ? "-" : content_range) +
                 " bytes=" + std::to_string(bytes));
}

asio::awaitable<MediaAnswer> answer_media(CommandEnv& env, PendingMedia m) {
  if (auto refused = refuse_early(m)) co_return std::move(*refused);
  const std::string& id = *m.message_id;

  std::function<bool(int)> read_any = [](int) { return true; };
  MediaFetch up = co_await fetch_media(env, m.creds, id, m.range, std::move(read_any));
  if (!up.head) {
    log_no_answer(m, up);
    co_return media_response(502, m.allow_origin);
  }
  MediaAnswer answer = media_head(*up.head, m.allow_origin);
  if (up.error) {
    media_log_line("[dmmedia] " + id + " body error: " + *up.error);
    co_return media_response(502, m.allow_origin);
  }

  log_summary(m, *up.head, up.body.size());
  if (!head_is_sendable(answer)) co_return media_response(502, m.allow_origin);
  answer.body = std::move(up.body);
  answer.body_share = std::move(up.body_share);
  co_return answer;
}

// The streamed form: the same checks and head, answered as soon as the head
// has passed them; the body then flows through the answer's stream.
// `answered` tells the caller whether `done` has been called here.
asio::awaitable<void> stream_media(CommandEnv& env, PendingMedia m, std::function<void(MediaAnswer)>& done,
                                   bool& answered) {
  if (auto refused = refuse_early(m)) {
    answered = true;
    done(std::move(*refused));
    co_return;
  }
  auto stream = std::make_shared<MediaStream>(media_response(502, m.allow_origin));
  // The body ends however this does, also when the task is torn down with
  // its runtime before the transfer settles: a reader still waiting for the
  // next piece is let go (it holds the stream while it waits, the stream
  // holds its wake-up), never left waiting with it.
  struct EndsTheBody {
    std::shared_ptr<MediaStream> stream;
    bool complete = false;
    ~EndsTheBody() { stream->finish(complete); }
  } ends_the_body{stream};
  std::size_t bytes = 0;
  std::function<bool(const net::Response&)> on_head = [&](const net::Response& head) {
    MediaAnswer answer = media_head(head, m.allow_origin);
    if (!head_is_sendable(answer)) return false;
    answer.stream = stream;
    answered = true;
    done(std::move(answer));
    return true;
  };
  std::function<net::Pace(std::string_view, const net::Resume&)> on_data = [&](std::string_view piece,
                                                                               const net::Resume& resume) {
    net::Pace pace = stream->offer(piece, resume);
    if (pace == net::Pace::Take) bytes += piece.size();
    return pace;
  };
  // The stream's window bounds what waits for the reader, however long the
  // medium.
  MediaFetch up = co_await fetch_media_paced(env, m.creds, *m.message_id, m.range, std::move(on_head),
                                             std::move(on_data), net::kStreamedWithoutBound);
  if (!up.head) {
    log_no_answer(m, up);
  } else if (up.error) {
    media_log_line("[dmmedia] " + *m.message_id + " body error: " + *up.error);
  } else {
    log_summary(m, *up.head, bytes);
  }
  ends_the_body.complete = up.head && !up.error && !up.stopped;
  if (!answered) {
    answered = true;
    done(media_response(502, m.allow_origin));
  }
}

asio::awaitable<void> run_media_task(CommandEnv* env, PendingMedia m, std::function<void(MediaAnswer)> done) {
  std::string allow_origin = m.allow_origin;
  MediaAnswer answer;
  bool answered = false;
  try {
    if (m.streamed) {
      co_await stream_media(*env, std::move(m), done, answered);
    } else {
      answer = co_await answer_media(*env, std::move(m));
    }
  } catch (const std::exception&) {
    // Nothing below throws by design; this keeps "exactly one answer" true
    // even if something does (an allocation failure).
    answer = media_response(502, allow_origin);
  }
  if (!answered) done(std::move(answer));
}

}  // namespace

bool MediaStream::send_some(std::string_view& data) const {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

net::Pace MediaStream::offer(std::string_view piece, const net::Resume& resume) {
  std::function<void()> wake;
  net::Pace pace = net::Pace::Take;
  {
    std::lock_guard lock(m_);
    if (cancelled_ || failed_) return net::Pace::Stop;
    if (fd_ >= 0 && pending() == 0) {
      if (!send_some(piece)) {
        failed_ = true;  // the reader learns it from its next flush
        pace = net::Pace::Stop;
        piece = {};
      }
      if (piece.empty() && pace == net::Pace::Take) return pace;
    } else if (pending() > 0 && pending() + piece.size() > kWindow) {
      held_ = resume;
      return net::Pace::Hold;
    }
    // The sent front is dropped once it outweighs what waits behind it, so
    // each waiting byte is moved at most about once.
    if (sent_ > 0 && sent_ >= pending()) {
      waiting_.erase(0, sent_);
      sent_ = 0;
    }
    waiting_.append(piece);
    wake = std::move(wake_);
    wake_ = nullptr;
  }
  if (wake) wake();
  return pace;
}

void MediaStream::finish(bool complete) {
  std::function<void()> wake;
  {
    std::lock_guard lock(m_);
    if (ended_) return;
    ended_ = true;
    complete_ = complete;
    wake = std::move(wake_);
    wake_ = nullptr;
  }
  if (wake) wake();
}

void MediaStream::when_ready(std::function<void()> wake) {
  {
    std::lock_guard lock(m_);
    if (pending() == 0 && !ended_ && !failed_) {
      wake_ = std::move(wake);
      return;
    }
  }
  wake();
}

MediaStream::Taken MediaStream::take(std::string& into) {
  net::Resume resume;
  Taken t;
  {
    std::lock_guard lock(m_);
    into.clear();
    into.swap(waiting_);
    into.erase(0, sent_);
    sent_ = 0;
    t.ended = ended_;
    t.complete = complete_;
    resume = std::move(held_);
    held_ = nullptr;
  }
  if (resume) resume();
  return t;
}

void MediaStream::attach(int fd) {
  std::lock_guard lock(m_);
  if (!cancelled_) fd_ = fd;
}

MediaStream::Flushed MediaStream::flush() {
  net::Resume resume;
  Flushed f;
  {
    std::lock_guard lock(m_);
    if (!failed_ && fd_ >= 0 && pending() > 0) {
      std::string_view rest = std::string_view(waiting_).substr(sent_);
      const std::size_t before = rest.size();
      if (!send_some(rest)) failed_ = true;
      sent_ += before - rest.size();
    }
    if (pending() == 0) {
      waiting_.clear();  // keeps its room for the next time the socket is full
      sent_ = 0;
    }
    f.failed = failed_;
    f.drained = pending() == 0;
    f.ended = ended_;
    f.complete = complete_;
    // Half the window free: room for more, without a hold for every chunk.
    if (held_ && (failed_ || pending() <= kWindow / 2)) {
      resume = std::move(held_);
      held_ = nullptr;
    }
  }
  if (resume) resume();
  return f;
}

void MediaStream::cancel() {
  net::Resume resume;
  {
    std::lock_guard lock(m_);
    cancelled_ = true;
    fd_ = -1;
    wake_ = nullptr;
    resume = std::move(held_);
    held_ = nullptr;
  }
  if (resume) resume();
}

void serve_media_request(CommandEnv& env, MediaRequest request, std::function<void(MediaAnswer)> done) {
  PendingMedia m;
  if (env.media_auth) m.creds = env.media_auth->snapshot();
  m.allow_origin = request.origin ? printable_header_value(*request.origin).value_or("*") : "*";
  if (request.range) m.range = printable_header_value(*request.range);
  m.message_id = message_id_from_path(request.path);
  m.streamed = request.streamed;
  asio::co_spawn(env.runtime->io(), run_media_task(&env, std::move(m), std::move(done)), asio::detached);
}

}  // namespace ornave
