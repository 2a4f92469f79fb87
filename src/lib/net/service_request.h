// The service request convention, once: address from service_base_url, a path
// and percent-encoded query values; "Authorization: Bearer <jwt>"; a compact
// JSON body with keys in byte order; the status check; exactly one JSON value
// in the answer; one error text when anything fails.
//
// A command reads like its row:
//   auto url = service_url(env.service_base_url, "/api/org/positions", {{"ws", orgId}});
//   ServiceRequest req{.method = "POST", .url = url, .jwt = jwt, .body = body};
//   co_return co_await request_json(client, std::move(req));
//
// Name the request before the co_await: GCC 12 miscompiles an aggregate
// temporary (a braced ServiceRequest{...} or {...}) inside a co_await
// expression and frees memory it never allocated.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/net/http.h"
#include "lib/result.h"

namespace ornave {

struct CommandEnv;

namespace net {

struct QueryPair {
  std::string_view key;
  std::string_view value;
  bool form_encoded = false;  // application/x-www-form-urlencoded instead of the unreserved set
};

// base + path + "?k=v&k=v" with each value encoded. `path` is used as given:
// encode argument segments with path_segment().
std::string service_url(std::string_view base, std::string_view path, std::initializer_list<QueryPair> query = {});

// A path segment taken from an argument: percent-encoded; "." and ".." are
// written as "%2E" and "%2E%2E" so that no URL machinery removes them as dot
// segments.
std::string path_segment(std::string_view value);

struct ServiceRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> jwt;     // sent as "Authorization: Bearer <jwt>" when present
  std::optional<Json> body;           // sent compactly with "Content-Type: application/json"
  std::vector<Header> extra_headers;  // media access only
  // The service may work on it for minutes before it answers (see
  // Request::slow_to_answer); only the commands the page waits long for.
  bool slow_to_answer = false;
};

enum class StatusCheck {
  Fail4xx5xx,  // 400..599 reject with status_error_text; the body is not read
  None,
};

// The most a command takes of an answer it holds whole: far above any
// answer the service gives, and an answer that never ends fails in bounded
// memory. What its JSON may cost once parsed is bounded where it is parsed
// (parse_exactly_one).
inline constexpr std::size_t kMaxAnswerBytes = kDefaultMaxBody;

// The request on the wire: the bearer header, the compact JSON body with its
// content type, the extra headers, the answer bounded by kMaxAnswerBytes and
// the wait for it the request asks for.
Request to_request(ServiceRequest request);

// A client for one command call, with the env's test trust settings.
Client make_client(const CommandEnv& env);

// The whole convention: send, status check, exactly one JSON value.
asio::awaitable<Result<Json>> request_json(Client& client, ServiceRequest request,
                                           StatusCheck check = StatusCheck::Fail4xx5xx);

// Send only: the answer whatever its status (the caller reads status and body).
asio::awaitable<Result<Response>> request_raw(Client& client, ServiceRequest request);

// Frees a held body and gives its share of the answer budget back (see
// Client::send): a caller done with the body calls it before the work that
// follows, and the parsed value is never held beside the text it came from.
void release_body(Response& response);

// Takes `n` more bytes of the answer budget for what is made of a held body
// while it is still held (a copy of it, the value parsed from it), waiting
// for room: the body's own share grows, and goes back with release_body().
asio::awaitable<void> take_room_beside(Response& response, std::size_t n);

// The held body's one JSON value (parse_answer), parsed once the budget
// has room for it; the body is released after. The second form is for a body
// held outside a Response, with the share it was held with (StatusAndBody).
asio::awaitable<std::optional<Json>> parse_held_body(Response& response);
asio::awaitable<std::optional<Json>> parse_held_body(std::string& body, std::shared_ptr<void>& body_share);

}  // namespace net
}  // namespace ornave
