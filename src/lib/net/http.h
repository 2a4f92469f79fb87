// HTTP client on libcurl, driven by the task runtime's io_context: a transfer
// in flight holds no thread, so any number of slow requests can be under way
// without starving the runtime.
//
//   net::Client client(runtime.io(), {.ca_file = env.ca_file});
//   net::Request req{.method = "GET", .url = url, .headers = {{"Authorization", bearer}}};
//   auto r = co_await client.send(std::move(req));
//   if (!r) co_return CommandError{r.error().text};
//
// Build the Request in a named variable, never as a braced temporary inside
// the co_await expression: GCC 12 miscompiles aggregate temporaries there.
//
// Defaults (the service request convention): 30 s to connect and 120 s
// without a byte either way, also while the service works on the request
// (TimeLimits, per client; a request the service may think about for minutes
// asks for the longer first-byte wait with `slow_to_answer`), no overall
// limit, at most kDefaultMaxBody bytes of answer bodies and kMaxHeadBytes of
// a head and of trailers; redirects followed up to 10, proxies from the
// environment (upper- and lower-case names), "Accept: */*", no user agent, no
// Accept-Encoding, https only, and the Authorization header never forwarded
// to another origin on a redirect.
// Failure texts are the ones the page shows:
//   "builder error"
//   "error sending request for url (…)"
//   "error following redirect for url (…)"
//   "HTTP status client error (404 Not Found) for url (…)" (see status_error_text)
//   "error decoding response body" (JSON readers)
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/net/time_limits.h"
#include "lib/result.h"

namespace ornave::net {

// What a request takes of answer bodies unless it says otherwise: room for
// any answer a command gets (JSON of a few hundred kilobytes at most), and
// an answer that never ends or is far larger fails in bounded memory.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{16} << 20;
// What the bodies held whole by calls in flight may take together: room for
// sixteen answers at the bound at once, far beyond what the page asks for
// together, while many large answers at once leave the process within a
// gigabyte with their parsed values.
inline constexpr std::size_t kAnswerBudgetBytes = std::size_t{256} << 20;
// No bound on the body: only for a stream whose reader bounds what it keeps
// itself (a socket it passes the body on to, a file). A held body
// (send, send_blocking) with it is never sent: "builder error".
inline constexpr std::size_t kStreamedWithoutBound = static_cast<std::size_t>(-1);
// What an answer may take of its head, and apart from it of its trailers (the
// lines after a chunked body), in bytes and in lines: far above the few
// kilobytes a service's head holds, and a head or a trailer section that
// never ends fails in bounded memory like a body past its bound, with the
// same text. Every transfer has them; the interim (1xx) heads of a hop count
// toward its head.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{256} << 10;
inline constexpr std::size_t kMaxHeadLines = 1000;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
  // Whole-transfer limit, zero for none; a connect limit in place of the
  // client's, zero for the client's.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // The most bytes of answer bodies the request takes, the bodies of the
  // redirects it follows included; past it the request fails with "error
  // decoding response body". At most this much is ever held for it.
  std::size_t max_body = kDefaultMaxBody;
  // The service may work on this request for minutes before its answer
  // begins (a connector set-up turn, an organisation's provisioning): once
  // the request has gone out, the wait for the final answer's status line is
  // the client's `first_byte` limit instead of its idle limit.
  bool slow_to_answer = false;
  // The caller rejects a status from 400 to 599 without reading its body: the
  // answer ends at its head, and the Response has the status and headers and
  // an empty body.
  bool failed_status_unread = false;
};

struct Response {
  int status = 0;
  std::string reason;           // as the server sent it
  std::vector<Header> headers;  // of the final answer, in arrival order
  std::string body;
  std::string url;  // the address that answered (after redirects)
  // The held body's share of the answer budget (Client::send), given back
  // when the Response goes or release_body() frees the body.
  std::shared_ptr<void> body_share;

  // First header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

// Stopped: a streaming reader ended the transfer (from on_head or on_data)
// before the body's end; the reader knows why, and the body is not whole.
enum class FailureKind { Builder, Send, Redirect, Timeout, Body, Stopped };

struct HttpError {
  FailureKind kind;
  std::string text;
};

struct ClientOptions {
  // CA bundle to trust instead of the system's (test builds only).
  std::string ca_file;
  TimeLimits limits;
};

// What a paced reader answers for each piece of a streamed body.
enum class Pace {
  Take,  // the piece is consumed
  Hold,  // not consumed: the transfer waits, reading nothing, until the Resume
         // it was given is called, and then offers the same piece again; a
         // held transfer does not count as idle
  Stop,  // end the transfer
};
// Lets a held transfer go on. Any thread, any number of times, also after
// the transfer has ended.
using Resume = std::function<void()>;

// One client; its connections are reused among its own requests only, so a
// client made for one call makes new connections and handshakes. What the
// clients share is the io_context's few transfer drivers, each with its
// loaded trust store; a client keeps the one it was given.
class Client {
 public:
  explicit Client(asio::io_context& io, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Holds the body whole, at most `max_body` bytes of it. The bodies held
  // whole by every client of the process share one budget,
  // kAnswerBudgetBytes, until their Responses let go of them: a body that
  // finds no room waits, its transfer paused, until another gives some back
  // (the room goes to the bodies that wait in the order they came), at most
  // the client's idle limit, and then fails with "error decoding response
  // body". One body at a time may go past the budget, so the calls
  // that wait always have one that moves on; what answers hold together stays
  // below the budget and one kDefaultMaxBody.
  asio::awaitable<Result<Response, HttpError>> send(Request request);

  // Streams the body: on_head once with status and headers (body empty), then
  // on_data for each piece as it arrives. Returning false from either stops the
  // transfer, which then fails with FailureKind::Stopped. The final Response
  // carries no body.
  asio::awaitable<Result<Response, HttpError>> stream(Request request, std::function<bool(const Response&)> on_head,
                                                      std::function<bool(std::string_view)> on_data);

  // As stream(), with a reader that may hold the transfer back (see Pace).
  asio::awaitable<Result<Response, HttpError>> stream_paced(
      Request request, std::function<bool(const Response&)> on_head,
      std::function<Pace(std::string_view, const Resume&)> on_data);

  struct Impl;  // one of the io_context's transfer drivers

 private:
  std::shared_ptr<Impl> impl_;  // shared by the clients and the handlers in flight
  ClientOptions options_;
  std::shared_ptr<void> connections_;  // this client's connection cache
};

// Blocking form for threads of their own (recorder, updater). Same defaults and
// texts.
Result<Response, HttpError> send_blocking(const Request& request, const ClientOptions& options = {});

// "HTTP status client error (404 Not Found) for url (…)" / "… server error …"
std::string status_error_text(const Response& response);

// Standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string_view standard_reason(int status);

}  // namespace ornave::net
