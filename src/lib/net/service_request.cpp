/*
 * Turns a ServiceRequest into a Request, sends it through a Client and hands back the raw answer
 * or its one parsed JSON value. Both senders reduce a transport failure to its text. The JSON path
 * then checks the status, waits until the answer budget has room for the parsed value, parses, and
 * frees the text. A body and its budget share travel as a pair and are released together.
 */
#include "lib/net/service_request.h"

#include "lib/command_env.h"
#include "lib/net/answer_budget.h"
#include "lib/runtime.h"
#include "lib/url/percent.h"

namespace ornave::net {

std::string service_url(std::string_view base, std::string_view path, std::initializer_list<QueryPair> query) {
  std::string url;
  url.reserve(base.size() + path.size() + 16 * query.size());
  url.append(base);
  url.append(path);
  // Only the first pair gets '?', so pairs need a path without a query of its own. Keys go in
  // unencoded: {"ws", "a b"} on "/p" gives "/p?ws=a%20b".
  char sep = '?';
  for (const QueryPair& q : query) {
    url.push_back(sep);
    sep = '&';
    url.append(q.key);
    url.push_back('=');
    url.append(q.form_encoded ? url::form_encode(q.value) : url::percent_encode(q.value));
  }
  return url;
}

std::string path_segment(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return url::percent_encode(value);
}

Client make_client(const CommandEnv& env) {
  return Client(env.runtime->io(), ClientOptions{.ca_file = env.ca_file, .limits = env.net_limits});
}

Request to_request(ServiceRequest r) {
  Request req;
  req.method = std::move(r.method);
  req.url = std::move(r.url);
  if (r.jwt) req.headers.push_back(Header{"Authorization", "Bearer " + *r.jwt});
  if (r.body) {
    req.headers.push_back(Header{"Content-Type", "application/json"});
    req.body = to_compact(*r.body);
  }
  // Appended without a duplicate check: an extra header joins one of the same name set above and
  // does not replace it.
  for (Header& h : r.extra_headers) req.headers.push_back(std::move(h));
  req.max_body = kMaxAnswerBytes;
  req.slow_to_answer = r.slow_to_answer;
  return req;
}

asio::awaitable<Result<Response>> request_raw(Client& client, ServiceRequest request) {
  auto sent = co_await client.send(to_request(std::move(request)));
  if (!sent) co_return CommandError{sent.error().text};
  co_return std::move(sent).value();
}

asio::awaitable<Result<Json>> request_json(Client& client, ServiceRequest request, StatusCheck check) {
  Request req = to_request(std::move(request));
  // Set before the send, since the transfer then ends at a 400..599 head; the same range is tested
  // below before parsing. With None, a 404 carrying JSON yields its value.
  req.failed_status_unread = check == StatusCheck::Fail4xx5xx;
  auto sent = co_await client.send(std::move(req));
  if (!sent) co_return CommandError{sent.error().text};
  Response& resp = sent.value();
  if (check == StatusCheck::Fail4xx5xx && resp.status >= 400 && resp.status <= 599) {
    co_return CommandError{status_error_text(resp)};
  }
  auto json = co_await parse_held_body(resp);
  if (!json) co_return CommandError{"error decoding response body"};
  co_return std::move(*json);
}

namespace {

void release(std::string& body, std::shared_ptr<void>& body_share) {
  // Swapping with an empty string gives up the buffer, which clear() could keep; the memory goes
  // before the share that accounts for it.
  std::string().swap(body);
  body_share.reset();
}

asio::awaitable<void> take_room_for(std::shared_ptr<void>& body_share, std::size_t n) {
  // The share the client made for the body (Client::send); a body held
  // without one takes one of its own.
  auto share = std::static_pointer_cast<BodyShare>(body_share);
  if (!share) {
    share = std::make_shared<BodyShare>();
    // Stored in the caller's slot before the wait, so a later release() finds this share.
    body_share = share;
  }
  co_await take_room(std::move(share), n);
}

}  // namespace

void release_body(Response& response) { release(response.body, response.body_share); }

asio::awaitable<void> take_room_beside(Response& response, std::size_t n) {
  co_await take_room_for(response.body_share, n);
}

asio::awaitable<std::optional<Json>> parse_held_body(Response& response) {
  co_return co_await parse_held_body(response.body, response.body_share);
}

asio::awaitable<std::optional<Json>> parse_held_body(std::string& body, std::shared_ptr<void>& body_share) {
  // A value parsed from JSON text takes about six times the text's bytes (its
  // nodes, their maps and vectors); the dispatcher counts it exactly once it
  // has been made, until its reply has handed it to WebKit for the page.
  constexpr std::size_t kValueBytesPerTextByte = 6;
  // A 1,000-byte body waits here for room for 6,000 bytes more.
  co_await take_room_for(body_share, kValueBytesPerTextByte * body.size());
  std::optional<Json> json = parse_answer(body);
  release(body, body_share);
  co_return json;
}

}  // namespace ornave::net
