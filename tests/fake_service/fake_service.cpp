/*
 * Serves scripted answers over HTTPS on a loopback port and records what was asked. An accept loop
 * starts one coroutine per connection, which reads a request, logs it, looks up its handler,
 * passes the answer through the hook and writes it with the delay or fault it asks for. Several
 * threads run the one io_context, so routes and log are kept under one mutex, handlers and hook
 * run under another, and the counters are atomic. The service listens from construction until
 * destruction, and routes can be added while it runs.
 */
#include "fake_service/fake_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_service/http_codec.h"
#include "fake_service/test_ca.h"

namespace ornave::testing {

using asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

constexpr int kServiceThreads = 4;

// The comparison is exact, so the name must be given in the case in which it is stored. Of
// repeated fields the first one counts.
std::optional<std::string> FakeRequest::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

// Works on the raw query, with no percent-decoding. For "a=1&b&a=2", "a" gives "1" (the first
// match), "b" gives an empty string and "c" gives nothing.
std::optional<std::string> FakeRequest::query_value(const std::string& key) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == key) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// With exceptions turned off, a body that is not JSON gives a discarded value, which the caller
// can test with is_discarded().
nlohmann::json FakeRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeResponse FakeResponse::json(int status, const nlohmann::json& body) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

FakeResponse FakeResponse::text(int status, std::string body, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::redirect(int status, std::string location) {
  FakeResponse r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct FakeService::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  unsigned short port = 0;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> sent{0};
  std::atomic<std::size_t> in_flight{0};
  std::atomic<std::size_t> max_in_flight{0};
  // Handlers run one at a time, whichever thread serves their connection.
  std::mutex handler_mu;

  // Guards the routes and the log. It is not held while a handler runs, so a handler may itself
  // add routes or read the log.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, FakeHandler> exact;
  std::vector<std::tuple<std::string, std::string, FakeHandler>> prefixes;
  std::vector<FakeRequest> log;
  std::function<void(const std::string&)> route_observer;              // set and called by the route's setter
  std::function<void(const FakeRequest&, FakeResponse&)> answer_hook;  // under handler_mu

  // An exact route wins over any prefix, and among prefixes the longest wins: for "/api/dm/block",
  // "/api/dm/" (8) beats "/api/" (5). Of equally long ones the first in the list stays, and "*"
  // stands for every method only here, among the prefixes. The handler is returned as a copy, so
  // the route can be replaced while the old handler still runs.
  FakeHandler find(const FakeRequest& r) {
    std::lock_guard lock(mu);
    if (auto it = exact.find({r.method, r.path}); it != exact.end()) return it->second;
    const FakeHandler* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [m, prefix, h] : prefixes) {
      // The null test lets an empty prefix match too: its length 0 would never be greater than the
      // initial best_len.
      if ((m == "*" || m == r.method) && r.path.starts_with(prefix) && (best == nullptr || prefix.size() > best_len)) {
        best = &h;
        best_len = prefix.size();
      }
    }
    return best != nullptr ? *best : FakeHandler{};
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      ++accepted;
      asio::co_spawn(io, serve(Stream(std::move(s), tls)), asio::detached);
    }
  }

  // Owns the connection: each co_return, and each exception from a read or write, destroys the
  // stream and so closes the socket, with no TLS shutdown sent first. Requests on one connection
  // are answered strictly one after another.
  asio::awaitable<void> serve(Stream stream) {
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      std::string buf;
      for (;;) {
        // The read may take in more than the head. n ends just after the blank line, and whatever
        // follows stays in buf as the start of the body or of the next request.
        std::size_t n = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf), "\r\n\r\n",
                                                        asio::use_awaitable);
        FakeRequest req;
        std::optional<std::size_t> length;
        bool chunked = false;
        if (!parse_request_head(std::string_view(buf).substr(0, n), req, length, chunked)) co_return;
        buf.erase(0, n);
        if (chunked) {
          for (;;) {
            // Decodes what is already buffered before reading on, since the body may have come
            // along with the head.
            auto done = decode_chunked(buf, req.body);
            if (done == ChunkState::Done) break;
            if (done == ChunkState::Bad) co_return;
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buf), "\r\n", asio::use_awaitable);
          }
        } else if (length) {
          while (buf.size() < *length) {
            char chunk[16384];
            std::size_t got = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
            buf.append(chunk, got);
          }
          // Only the announced length is taken: with a length of 10 and 14 bytes buffered, the
          // last 4 remain for the next request.
          req.body = buf.substr(0, *length);
          buf.erase(0, *length);
        }
        {
          // Logged before the handler is looked up, so a request shows in requests() while its
          // answer is still delayed or held, and also when no route matches. The block ends the
          // lock before find() takes the same mutex.
          std::lock_guard lock(mu);
          log.push_back(req);
        }
        // Counts a request from here until its turn of the loop ends, by whatever way out, so
        // delays and held answers are included. Copying is ruled out because each copy would count
        // down once more.
        struct InFlight {
          Impl& s;
          explicit InFlight(Impl& i) : s(i) {
            const std::size_t now = ++s.in_flight;
            std::size_t most = s.max_in_flight.load();
            // A failed exchange loads the current maximum into `most`. With now = 3 and a maximum
            // of 2 that another thread has just raised to 4, the retry sees 4 and the loop ends
            // without lowering it.
            while (now > most && !s.max_in_flight.compare_exchange_weak(most, now)) {
            }
          }
          ~InFlight() { --s.in_flight; }
          InFlight(const InFlight&) = delete;
          InFlight& operator=(const InFlight&) = delete;
        } counted(*this);
        FakeHandler h = find(req);
        FakeResponse resp;
        {
          // Must be released before the next co_await: the coroutine may resume on another thread,
          // and a mutex has to be unlocked by the thread that locked it.
          std::lock_guard lock(handler_mu);
          if (h) {
            try {
              resp = h(req);
            } catch (const std::exception& e) {
              resp = FakeResponse::text(500, std::string("handler threw: ") + e.what());
            }
          } else {
            resp.status = 404;
          }
          // Comes after the handler, so the hook also sees, and may change, the 404 of an unknown
          // route and the 500 of a handler that threw.
          if (answer_hook) answer_hook(req, resp);
        }
        // Goes out ahead of the delay and the hold, so that the client has the interim answer in
        // hand while it waits for the final one.
        if (resp.interim_first) {
          static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(stream, asio::buffer(kContinue), asio::use_awaitable);
        }
        if (resp.delay.count() > 0) {
          asio::steady_timer t(io, resp.delay);
          co_await t.async_wait(asio::use_awaitable);
        }
        // The future is valid only when something holds this answer. A promise destroyed without
        // being set makes it ready too, so the answer then goes out rather than waiting on.
        if (resp.release.valid()) {
          // Looked at now and then, so that no service thread blocks on it.
          asio::steady_timer poll(io);
          while (resp.release.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            poll.expires_after(std::chrono::milliseconds(2));
            co_await poll.async_wait(asio::use_awaitable);
          }
        }
        // Checked after the delay and the hold, so both also put off the close.
        if (resp.fault == FakeResponse::Fault::CloseAtOnce) co_return;
        const bool head_only = req.method == "HEAD";
        std::string head = response_head(resp, head_only);
        if (resp.fault == FakeResponse::Fault::DropMidBody || resp.fault == FakeResponse::Fault::StallMidBody) {
          // Integer division: of a body of 5 bytes, 2 are sent.
          std::string part = head + resp.body.substr(0, resp.body.size() / 2);
          co_await asio::async_write(stream, asio::buffer(part), asio::use_awaitable);
          if (resp.fault == FakeResponse::Fault::StallMidBody) {
            // Keeps the connection open and silent. Nothing is read meanwhile, so a client that
            // leaves is not noticed; the wait normally ends with the service.
            asio::steady_timer forever(io, std::chrono::hours(24));
            co_await forever.async_wait(asio::use_awaitable);
          }
          co_return;  // the connection closes with the body cut short
        }
        if (resp.fault == FakeResponse::Fault::EndlessBody) {
          // A chunked body must not carry a Content-Length as well, and the head built above is
          // left unused for the same reason.
          std::erase_if(resp.headers, [](const auto& header) { return header.first == "Content-Length"; });
          resp.headers.emplace_back("Transfer-Encoding", "chunked");
          co_await asio::async_write(stream, asio::buffer(response_head(resp, false)), asio::use_awaitable);
          char size[32];
          // One chunk, built once and sent again and again: its size in hex, the body, a line end.
          // A body of 1024 bytes gives "400" and CRLF, and snprintf's result, 5, is the length of
          // that prefix.
          const std::string chunk = std::string(size, std::snprintf(size, sizeof size, "%zx\r\n", resp.body.size())) +
                                    resp.body + "\r\n";
          // The cap counts body bytes, without the framing, and is rounded up to whole chunks: a
          // body of 1000 with a cap of 2500 goes out three times. The body must not be empty, as
          // the loop advances by its size. No closing zero chunk follows, so the client sees the
          // body break off.
          for (std::size_t body = 0; body < resp.endless_cap; body += resp.body.size()) {
            co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
            sent += chunk.size();
          }
          co_return;
        }
        if (resp.fault == FakeResponse::Fault::LongHead || resp.fault == FakeResponse::Fault::LongTrailers) {
          const bool trailers = resp.fault == FakeResponse::Fault::LongTrailers;
          if (trailers) {
            std::erase_if(resp.headers, [](const auto& header) { return header.first == "Content-Length"; });
            resp.headers.emplace_back("Transfer-Encoding", "chunked");
          }
          std::string out = response_head(resp, false);
          out.resize(out.size() - 2);  // the head's blank line comes after the fillers
          if (trailers) {
            char size[32];
            // For trailers the blank line goes back in, then the whole body as one chunk and the
            // zero chunk. The fillers that follow are thus read as trailer fields.
            out += "\r\n" + std::string(size, std::snprintf(size, sizeof size, "%zx\r\n", resp.body.size())) +
                   resp.body + "\r\n0\r\n";
          }
          // A block of filler lines, so that a large cap takes few writes. A filler of 98 bytes
          // makes lines of 100, and 656 of them (65600 bytes) pass 64 KiB; a cap of 1 MiB then
          // takes 16 such blocks.
          std::string lines;
          while (lines.size() < std::min<std::size_t>(64 * 1024, resp.endless_cap)) lines += resp.filler + "\r\n";
          co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
          for (std::size_t at = 0; at < resp.endless_cap; at += lines.size()) {
            co_await asio::async_write(stream, asio::buffer(lines), asio::use_awaitable);
            sent += lines.size();
          }
          // The blank line withheld until now ends the trailers, or else ends the head, and then
          // the body follows.
          out = trailers ? "\r\n" : "\r\n" + resp.body;
          co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
          co_return;
        }
        // Sends a large body without holding it in memory: 1 MiB repeated 2048 times is announced
        // as 2 GiB. The head is built anew because the length is added only here, and a HEAD
        // request gets that length with no body.
        if (resp.repeat > 1) {
          resp.headers.emplace_back("Content-Length", std::to_string(resp.body.size() * resp.repeat));
          co_await asio::async_write(stream, asio::buffer(response_head(resp, head_only)), asio::use_awaitable);
          for (std::size_t i = 0; !head_only && i < resp.repeat; ++i) {
            co_await asio::async_write(stream, asio::buffer(resp.body), asio::use_awaitable);
            sent += resp.body.size();
          }
          if (auto c = req.header("connection"); c && *c == "close") co_return;
          continue;
        }
        std::string out = head;
        // Answers to HEAD, 204 and 304 have no body in HTTP; on a connection that stays open, the
        // client would take such bytes for the start of the next answer.
        if (!head_only && resp.status != 204 && resp.status != 304) out += resp.body;
        if (resp.trickle.count() > 0) {
          co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
          const std::string_view body = std::string_view(out).substr(head.size());
          // At least 1, since a step of 0 would never move on. A body of 10 bytes with a step of 4
          // goes as 4, 4 and 2, with a pause after each, the last included.
          const std::size_t step = std::max<std::size_t>(resp.trickle_bytes, 1);
          for (std::size_t at = 0; at < body.size(); at += step) {
            const std::string_view piece = body.substr(at, step);
            co_await asio::async_write(stream, asio::buffer(piece.data(), piece.size()), asio::use_awaitable);
            asio::steady_timer gap(io, resp.trickle);
            co_await gap.async_wait(asio::use_awaitable);
          }
        } else {
          // In pieces, so that a reader that holds back shows in bytes_sent().
          constexpr std::size_t kPiece = 256 * 1024;
          // An answer of 600 KiB goes as 256, 256 and 88. Each piece counts only once its write is
          // done.
          for (std::size_t at = 0; at < out.size(); at += kPiece) {
            std::size_t len = std::min(kPiece, out.size() - at);
            co_await asio::async_write(stream, asio::buffer(out.data() + at, len), asio::use_awaitable);
            sent += len;
          }
        }
        // Without this the loop goes on to the next request, beginning with what is left in buf.
        if (auto c = req.header("connection"); c && *c == "close") co_return;
      }
    } catch (const std::exception&) {
      // The client went away; nothing to answer.
    }
  }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
  const TestCa& ca = test_ca();
  impl_->tls.use_certificate_chain_file(ca.server_pem);
  impl_->tls.use_private_key_file(ca.server_key, asio::ssl::context::pem);
  // Port 0 lets the system choose a free port, which is read back after the bind, so services can
  // run side by side.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Spawned before the threads start, because io.run() returns at once when there is no work. The
  // socket already listens, so a client may connect as soon as the constructor returns.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // A few threads serve the connections: the TLS handshakes of a burst of
  // calls are most of the service's work, and on a busy machine one thread
  // would get through them so slowly that calls waiting to be accepted pass
  // their connect limit.
  for (int i = 0; i < kServiceThreads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

FakeService::~FakeService() {
  // Does not wait for open connections, but a handler that is running finishes before its thread
  // can be joined, so a handler that blocks for good would hang here.
  impl_->io.stop();
  for (std::thread& t : impl_->threads) t.join();
}

std::string FakeService::base_url() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
// The same listener under another host name, which makes it a different origin for a client.
std::string FakeService::other_origin_url() const { return "https://localhost:" + std::to_string(impl_->port); }
unsigned short FakeService::port() const { return impl_->port; }
const std::string& FakeService::ca_file() { return test_ca().ca_pem; }

void FakeService::on(std::string method, std::string path, FakeHandler handler) {
  // Called before the lock is taken and before the strings are moved from. It gets, for example,
  // "GET /api/dm/block", and for a prefix the same form with "*" at the end.
  if (impl_->route_observer) impl_->route_observer(method + " " + path);
  std::lock_guard lock(impl_->mu);
  impl_->exact[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeService::on_prefix(std::string method, std::string prefix, FakeHandler handler) {
  if (impl_->route_observer) impl_->route_observer(method + " " + prefix + "*");
  std::lock_guard lock(impl_->mu);
  auto& p = impl_->prefixes;
  // Registering the same pair again replaces its handler, but also moves it to the end of the
  // list, behind any equally long prefix of another method.
  std::erase_if(p, [&](const auto& t) { return std::get<0>(t) == method && std::get<1>(t) == prefix; });
  p.emplace_back(std::move(method), std::move(prefix), std::move(handler));
}

void FakeService::set_route_observer(std::function<void(const std::string& route)> observer) {
  impl_->route_observer = std::move(observer);
}

void FakeService::set_answer_hook(std::function<void(const FakeRequest&, FakeResponse&)> hook) {
  // Waits for a running handler to finish, so the hook never changes in the middle of an answer.
  // For the same reason a handler or the hook itself must not call this.
  std::lock_guard lock(impl_->handler_mu);
  impl_->answer_hook = std::move(hook);
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<FakeRequest> FakeService::requests_to(const std::string& path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<FakeRequest> out;
  std::copy_if(impl_->log.begin(), impl_->log.end(), std::back_inserter(out),
               [&](const FakeRequest& r) { return r.path == path; });
  return out;
}

// Empties only the log. The counters below run on from construction, so a test that wants the
// figures of one step compares them before and after.
void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

std::size_t FakeService::connections() const { return impl_->accepted.load(); }

// Answers that are trickled or cut at half the body do not add to this. Endless ones add their
// chunk framing, long heads and trailers only their fillers, repeated ones only their bodies, and
// plain ones head and body.
std::size_t FakeService::bytes_sent() const { return impl_->sent.load(); }
std::size_t FakeService::max_in_flight() const { return impl_->max_in_flight.load(); }

}  // namespace ornave::testing
