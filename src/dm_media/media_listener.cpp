// At -O3 GCC 12 sees a "potential null pointer dereference" in asio's
// scheduler once its completion code is inlined into this file; the pointer
// is the running thread's own and never null. For this file only, whose own
// code has no pointer that could be null at those places.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "dm_media/media_listener.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <optional>
#include <tuple>

#include "lib/ascii.h"
#include "lib/await_once.h"
#include "lib/loopback_listener.h"
#include "lib/net/http.h"
#include "lib/net/request_head.h"
#include "lib/token.h"

namespace ornave {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Everything of a listener and its connections runs on its one strand, so
// the connections it holds need no lock.
struct MediaListener::Impl {
  Impl(asio::io_context& ctx, Handler h) : strand(asio::make_strand(ctx)), acceptor(strand), handler(std::move(h)) {}

  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  Handler handler;
  std::string token;
  unsigned short port = 0;
  // The longest a reader may take nothing of an answer; zero means none.
  std::chrono::milliseconds reader_idle{0};
  ListenerConnections connections;
};

namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
// The page's player sends its request head at once; a connection that has
// not within this is idle or stuck half-way.
constexpr auto kHeadTimeout = 10s;

bool is_content_length(std::string_view name) { return ascii::iequals(name, "content-length"); }

bool header_safe(const std::string& s) {
  return s.find_first_of("\r\n") == std::string::npos && s.find('\0') == std::string::npos;
}

// The decimal length of a copied Content-Length, when it is one.
std::optional<std::string> plain_length(const MediaAnswer& a) {
  for (const auto& h : a.headers) {
    if (!is_content_length(h.name)) continue;
    if (h.value.empty() || h.value.size() > 19 || h.value.find_first_not_of("0123456789") != std::string::npos) break;
    return h.value;
  }
  return std::nullopt;
}

// `length`: the Content-Length to announce; none for a body that the
// connection's end delimits.
std::string answer_head(const MediaAnswer& a, const std::optional<std::string>& length) {
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(net::standard_reason(a.status)) +
                     "\r\n";
  for (const auto& h : a.headers) {
    // The length is written below, from what is really sent; a copied one
    // could disagree.
    if (is_content_length(h.name)) continue;
    if (!header_safe(h.name) || !header_safe(h.value)) continue;
    head += h.name + ": " + h.value + "\r\n";
  }
  if (length) head += "Content-Length: " + *length + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

MediaAnswer refusal(int status) {
  MediaAnswer a;
  a.status = status;
  if (status == 405) a.headers.push_back({"Allow", "GET, HEAD"});
  return a;
}

struct Routed {
  std::optional<MediaRequest> request;  // set when the handler should answer
  int refusal = 0;                      // else the status to refuse with
};

Routed route(const MediaListener::Impl& impl, std::string_view raw_head, bool& is_head) {
  auto head = net::parse_request_head(raw_head);
  if (!head) return {std::nullopt, 400};
  is_head = head->method == "HEAD";
  // Any other Host is a name that someone pointed at 127.0.0.1.
  if (head->count("host") != 1 || !is_own_host(*head->field("host"), impl.port)) {
    return {std::nullopt, 403};
  }
  std::string_view target = head->target;
  target.remove_prefix(1);  // the reader takes only targets that begin with "/"
  std::size_t end = target.find_first_of("/?");
  if (!token::same(target.substr(0, end), impl.token)) return {std::nullopt, 403};
  // The player only reads.
  if (head->method != "GET" && !is_head) return {std::nullopt, 405};
  std::string_view rest = end == std::string_view::npos ? std::string_view() : target.substr(end);
  MediaRequest r;
  r.streamed = true;
  r.path = std::string(rest.substr(0, rest.find('?')));
  r.origin = head->field("origin");
  r.range = head->field("range");
  return {std::move(r), 0};
}

// The idle limit, whole: one step of an answer's way to the reader (a write
// of what the socket takes now, or a wait for room in it), or a timed-out
// error once that step has gone `idle` without completing (a player paused
// and left stops reading, and would hold the connection and the download
// behind it for good). Each step ends as soon as the reader has taken
// something, so the limit is the time without progress, however long the
// answer takes: every write and wait for the reader goes through here, one
// step at a time, never a whole transfer.
template <class T>
asio::awaitable<T> before_reader_idle(asio::awaitable<T> step, std::chrono::milliseconds idle) {
  using namespace asio::experimental::awaitable_operators;
  if (idle.count() == 0) co_return co_await std::move(step);
  asio::steady_timer timer(co_await asio::this_coro::executor, idle);
  auto expiry = timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(step) || std::move(expiry));
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  T timed_out{};
  std::get<0>(timed_out) = asio::error::timed_out;
  co_return timed_out;
}

// Sends all of `out`, a write of what the socket takes at a time.
asio::awaitable<asio::error_code> send_all(tcp::socket& sock, std::array<asio::const_buffer, 2> out,
                                           std::chrono::milliseconds idle) {
  for (asio::const_buffer& rest : out) {
    while (rest.size() > 0) {
      auto some = sock.async_write_some(rest, asio::experimental::as_tuple(asio::use_awaitable));
      auto [ec, n] = co_await before_reader_idle(std::move(some), idle);
      if (ec) co_return ec;
      rest += n;
    }
  }
  co_return asio::error_code();
}

asio::awaitable<void> write_whole(tcp::socket& sock, const MediaAnswer& answer, bool is_head,
                                  std::chrono::milliseconds idle) {
  std::string head = answer_head(answer, std::to_string(answer.body.size()));
  std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(is_head ? std::string_view() : answer.body)};
  asio::error_code wec = co_await send_all(sock, out, idle);
  if (!wec) {
    asio::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_send, ignored);
  }
}

// Resumes once the stream has something to take or has ended.
asio::awaitable<void> stream_ready(const std::shared_ptr<MediaStream>& stream) {
  auto ask = [stream](std::function<void(bool)> done) { stream->when_ready([done] { done(true); }); };
  co_await await_once<bool>(std::move(ask), false);
}

// Passes the body on as it arrives. The head waits for the first piece, so
// that a body which breaks off before it still gets the early-failure
// answer. False when the answer did not go out whole: the body broke off
// later, or the reader went away. Once the head is out, the stream sends to
// the socket itself; this only sends what the socket could not take at once,
// when it has room again.
asio::awaitable<bool> write_streamed(tcp::socket& sock, const MediaAnswer& answer, bool is_head,
                                     std::chrono::milliseconds idle) {
  std::shared_ptr<MediaStream> stream = answer.stream;
  struct Cancel {
    std::shared_ptr<MediaStream> s;
    ~Cancel() { s->cancel(); }
  } cancel_on_exit{stream};
  std::string piece;
  co_await stream_ready(stream);
  MediaStream::Taken taken = stream->take(piece);
  if (taken.ended && !taken.complete && piece.empty()) {
    co_await write_whole(sock, stream->early_failure(), is_head, idle);
    co_return true;
  }
  std::string head = answer_head(answer, plain_length(answer));
  std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(is_head ? std::string_view() : piece)};
  asio::error_code ec = co_await send_all(sock, out, idle);
  bool complete = false;
  if (!ec && !is_head) {
    std::string().swap(piece);  // the stream holds what waits from now on
    stream->attach(sock.native_handle());
    for (;;) {
      const MediaStream::Flushed flushed = stream->flush();
      if (flushed.failed) {
        ec = asio::error::connection_reset;
        break;
      }
      if (!flushed.drained) {
        auto room = sock.async_wait(tcp::socket::wait_write, asio::experimental::as_tuple(asio::use_awaitable));
        std::tie(ec) = co_await before_reader_idle(std::move(room), idle);
        if (ec) break;
        continue;
      }
      if (flushed.ended) {
        complete = flushed.complete;
        break;
      }
      co_await stream_ready(stream);
    }
  }
  if (ec || !(is_head || complete)) co_return false;
  asio::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
  co_return true;
}

// Ends the connection with a reset, which its reader sees as an error: what
// was not sent yet is dropped.
void reset(tcp::socket& sock) {
  asio::error_code ignored;
  sock.set_option(asio::socket_base::linger(true, 0), ignored);
  sock.close(ignored);
}

// Reads the request head. The connection leaves the waiting list the moment
// its reader resumes, in the same turn on the strand: a head that came in is
// answered, never closed to make room (the wait around this read still has
// to see its timer cancelled, and an accept may run before that). One closed
// to make room before that turn reads as aborted, whatever it had read.
asio::awaitable<std::tuple<asio::error_code, std::size_t>> read_head(tcp::socket& sock, std::string& buf,
                                                                     ListenerConnections::Place& place) {
  auto read = co_await asio::async_read_until(sock, asio::dynamic_buffer(buf, kMaxHead), "\r\n\r\n",
                                              asio::experimental::as_tuple(asio::use_awaitable));
  if (!place.head_in()) co_return std::tuple{asio::error_code(asio::error::operation_aborted), std::size_t{0}};
  co_return read;
}

asio::awaitable<void> serve_connection(std::shared_ptr<MediaListener::Impl> impl, tcp::socket sock) {
  using namespace asio::experimental::awaitable_operators;
  ListenerConnections::Place place(impl->connections, sock);
  auto ex = co_await asio::this_coro::executor;
  std::string buf;
  asio::steady_timer timer(ex);
  timer.expires_after(kHeadTimeout);
  auto read = co_await (read_head(sock, buf, place) ||
                        timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (read.index() != 0) co_return;  // no complete head in time
  auto [ec, n] = std::get<0>(read);

  MediaAnswer answer;
  bool is_head = false;
  if (ec) {
    if (ec != asio::error::not_found) co_return;  // closed before a whole head, or to make room
    answer = refusal(431);
  } else {
    Routed routed = route(*impl, std::string_view(buf).substr(0, n), is_head);
    if (routed.request) {
      // Named locals, not temporaries inside the co_await expression: GCC 12
      // destroys such temporaries twice in some coroutine frames.
      auto ask = [impl, req = std::move(*routed.request)](std::function<void(MediaAnswer)> done) mutable {
        impl->handler(std::move(req), std::move(done));
      };
      MediaAnswer unanswered = refusal(502);
      answer = co_await await_once<MediaAnswer>(std::move(ask), std::move(unanswered));
    } else {
      answer = refusal(routed.refusal);
    }
  }

  if (answer.stream) {
    // A body that broke off after an announced length ends short of it,
    // which its reader sees. Without a length an ordinary end would read as
    // the whole body, and a player or cache would keep a cut medium as
    // complete: the connection is reset. (The stream has let go of the
    // socket once write_streamed returns.)
    if (!co_await write_streamed(sock, answer, is_head, impl->reader_idle) && !plain_length(answer)) reset(sock);
  } else {
    co_await write_whole(sock, answer, is_head, impl->reader_idle);
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<MediaListener::Impl> impl) {
  for (;;) {
    auto [ec, sock] = co_await accept_close_on_exec(impl->acceptor);
    if (ec || !impl->acceptor.is_open()) co_return;
    // The oldest silent connection makes room; its reader ends at once.
    // When every one is being answered, this one is dropped.
    if (!impl->connections.admit()) continue;
    asio::co_spawn(impl->strand, serve_connection(impl, std::move(sock)), asio::detached);
  }
}

}  // namespace

std::unique_ptr<MediaListener> MediaListener::start(asio::io_context& io, Handler handler, net::TimeLimits limits) {
  std::optional<std::string> secret = token::make();
  if (!secret) return nullptr;
  auto impl = std::make_shared<Impl>(io, std::move(handler));
  impl->token = std::move(*secret);
  impl->reader_idle = limits.idle;

  asio::error_code ec = open_loopback_acceptor(impl->acceptor);
  if (ec) return nullptr;
  impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return nullptr;
  asio::co_spawn(impl->strand, accept_loop(impl), asio::detached);
  return std::unique_ptr<MediaListener>(new MediaListener(impl));
}

MediaListener::MediaListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaListener::~MediaListener() {
  asio::post(impl_->strand, [impl = impl_] {
    asio::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

void MediaListener::set_head_read_hook(std::function<void(ListenerConnections&)> hook) {
  asio::post(impl_->strand,
             [impl = impl_, hook = std::move(hook)]() mutable { impl->connections.set_head_hook(std::move(hook)); });
}

void MediaListener::make_room_soon() {
  asio::post(impl_->strand, [impl = impl_] { impl->connections.make_room(); });
}

unsigned short MediaListener::port() const { return impl_->port; }

std::string MediaListener::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string MediaListener::base_url() const { return origin() + "/" + impl_->token + "/"; }

}  // namespace ornave
