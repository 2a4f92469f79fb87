// A fake ORNAVE service for tests: HTTPS on 127.0.0.1 (port chosen by the
// system) with a certificate from a test CA made at test time, a route table
// of handlers, a record of every request, and scriptable faults.
//
//   FakeService svc;
//   svc.on("GET", "/api/me", [](const FakeRequest& r) { return FakeResponse::json(200, {{"name", "Kim"}}); });
//   env.service_base_url = svc.base_url();
//   env.ca_file = FakeService::ca_file();
//   ... run the command ...
//   EXPECT_EQ(svc.requests().at(0).header("authorization"), "Bearer t");
//
// Unrouted requests get 404 with an empty body. A few threads of the
// service's own serve the connections; handlers run one at a time, and a
// delayed answer waits on a timer and holds nobody up. Modules add their endpoints in files of their
// own under tests/fake_service/ (routes_<family>.h: install_<family>_routes),
// so tests can install a whole family; fake_service_main serves the same
// families to real-window tests.
//
// A second origin for redirect tests: the same service answers as
// "https://localhost:<port>" too (other_origin_url()).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ornave::testing {

struct FakeRequest {
  std::string method;
  std::string target;                                        // raw request target, e.g. "/api/me?ws=a+b"
  std::string path;                                          // target up to '?'
  std::string query;                                         // after '?', raw
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, arrival order
  std::string body;

  // Value of the first header of that (lower-case) name.
  std::optional<std::string> header(const std::string& lower_name) const;
  // Raw (still encoded) value of a query key.
  std::optional<std::string> query_value(const std::string& key) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct FakeResponse {
  enum class Fault {
    None,
    DropMidBody,   // send the head with the full Content-Length, half the body, then close
    CloseAtOnce,   // close the connection without answering
    StallMidBody,  // send the head with the full Content-Length and half the body, then nothing more
    // send the head as chunked, then the body as one chunk after another, for
    // ever (until `endless_cap` bytes of it have gone, then close: a client
    // that never stops reading fails its test instead of the machine)
    EndlessBody,
    // `filler` lines in the head after its fields, `endless_cap` bytes of
    // them, then the head's end and the body: a head that never ends for a
    // client that takes it whole, or, with a small cap, a huge one
    LongHead,
    // the body as one chunk, then `endless_cap` bytes of `filler` lines as
    // its trailers, then their end
    LongTrailers,
  };

  int status = 200;
  std::string reason;  // empty: the standard phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Fault fault = Fault::None;
  std::chrono::milliseconds delay{0};    // wait before answering
  std::chrono::milliseconds trickle{0};  // send the head at once, then the body one byte at a time, this far apart
  std::size_t trickle_bytes = 1;         // with `trickle`: this many bytes at a time instead
  // The body is sent this many times over, its length counting them all: a
  // long answer that costs the service one short copy.
  std::size_t repeat = 1;
  std::size_t endless_cap = std::size_t{1} << 30;
  // One line of a long head or of long trailers, without its CRLF.
  std::string filler = "X-Filler: " + std::string(1000, 'f');
  // Send "HTTP/1.1 100 Continue" at once, before the `delay`.
  bool interim_first = false;
  // When valid, the answer waits after the `delay` until this is ready: a test
  // lets it go once what it waits for has happened, not after a guessed time.
  std::shared_future<void> release;

  static FakeResponse json(int status, const nlohmann::json& body);
  static FakeResponse text(int status, std::string body, std::string content_type = "text/plain");
  // A redirect to `location` (absolute or relative).
  static FakeResponse redirect(int status, std::string location);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // "https://localhost:<port>": the same service under another origin.
  std::string other_origin_url() const;
  unsigned short port() const;

  // The test CA's certificate (PEM), made once per test process.
  static const std::string& ca_file();

  // Route by method and exact path (the query is not part of the match).
  // A later route for the same method and path replaces the earlier one.
  void on(std::string method, std::string path, FakeHandler handler);
  // Route every path that begins with `prefix` (exact routes win; among
  // prefixes the longest wins). Method "*" matches any method.
  void on_prefix(std::string method, std::string prefix, FakeHandler handler);
  // Called with "METHOD /path" (or "METHOD /prefix*") for every route that
  // on() or on_prefix() sets from now on, on the caller's thread; an empty
  // function stops it. Scenarios use it to see which family answers what.
  void set_route_observer(std::function<void(const std::string& route)> observer);
  // Called with every request and the answer found for it (its handler's,
  // or the 404 of an unrouted one) before that answer goes out, one at a
  // time like the handlers; it may change the answer. An empty function
  // stops it.
  void set_answer_hook(std::function<void(const FakeRequest&, FakeResponse&)> hook);

  // Every request received so far, in arrival order.
  std::vector<FakeRequest> requests() const;
  // Only the requests for this path.
  std::vector<FakeRequest> requests_to(const std::string& path) const;
  void clear_requests();
  // TLS connections accepted so far.
  std::size_t connections() const;
  // Bytes of whole answers (head and body, without trickling) and of
  // endless bodies that connections have taken so far.
  std::size_t bytes_sent() const;
  // The most requests that were received and not yet answered at one time.
  std::size_t max_in_flight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornave::testing
