/*
 * Turns table rows into command handlers that each make one service request, and offers the same
 * request building and sending steps to other callers. A bound handler builds its request from the
 * arguments, sends it through fetch_json and passes a successful answer through the row's reader,
 * if it has one. The fetch functions each make a client that lasts for one call.
 * fetch_status_and_body streams instead, so that a status already received survives a failure in
 * the body.
 */
#include "lib/net/json_rows.h"

#include <functional>
#include <string>
#include <utility>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/net/answer_budget.h"
#include "lib/net/content_length.h"

namespace ornave::net {
namespace {

// Parameters by value: they live in the coroutine frame, not in the binding
// lambda that started it.
Task run_row(JsonRow row, CommandArgs args, CommandEnv& env) {
  // `request` is called without a null check, so a row must set it; only `read` may be left out.
  net::ServiceRequest request = row.request(args, env);
  Result<Json> answer = co_await fetch_json(env, std::move(request), row.check);
  // A reader sees successful answers only; a failure goes back as fetch_json gave it.
  if (!answer || !row.read) co_return answer;
  co_return row.read(std::move(answer).value());
}

net::ServiceRequest keyed_request(const CommandArgs& a, const CommandEnv& env, std::string_view method,
                                  std::string_view path, std::string_view key, std::optional<Json> body) {
  return bearer_request(method, net::service_url(env.service_base_url, path, {{key, a.str("orgId")}}), a.str("jwt"),
                        std::move(body));
}

}  // namespace

void bind_json_rows(CommandTable& table, std::span<const JsonRow> rows) {
  for (const JsonRow& row : rows) {
    // The row is copied into the handler, which therefore does not need the caller's array later.
    // `env` stays a reference and must outlive the running task.
    table.bind_task(row.name, [row](CommandArgs args, CommandEnv& env) { return run_row(row, std::move(args), env); });
  }
}

net::ServiceRequest bearer_request(std::string_view method, std::string url, const std::string& jwt,
                                   std::optional<Json> body) {
  net::ServiceRequest request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.jwt = jwt;
  request.body = std::move(body);
  return request;
}

net::ServiceRequest ws_request(const CommandArgs& a, const CommandEnv& env, std::string_view method,
                               std::string_view path, std::optional<Json> body) {
  return keyed_request(a, env, method, path, "ws", std::move(body));
}

net::ServiceRequest org_id_request(const CommandArgs& a, const CommandEnv& env, std::string_view method,
                                   std::string_view path, std::optional<Json> body) {
  return keyed_request(a, env, method, path, "orgId", std::move(body));
}

asio::awaitable<Result<Json>> fetch_json(const CommandEnv& env, net::ServiceRequest request, net::StatusCheck check) {
  // The client lives in this coroutine's frame, so the co_await below keeps it alive until the
  // transfer ends. Handing back the inner awaitable directly would destroy it first.
  net::Client client = net::make_client(env);
  co_return co_await net::request_json(client, std::move(request), check);
}

asio::awaitable<Result<net::Response>> fetch_raw(const CommandEnv& env, net::ServiceRequest request) {
  net::Client client = net::make_client(env);
  co_return co_await net::request_raw(client, std::move(request));
}

asio::awaitable<Result<StatusAndBody>> fetch_status_and_body(const CommandEnv& env, net::ServiceRequest request) {
  net::Client client = net::make_client(env);
  net::Request req = net::to_request(std::move(request));
  // The body is held as a held body is: with its share of the answer budget,
  // taken before it grows.
  auto held = std::make_shared<HeldText>(req.max_body);
  StatusAndBody out;
  bool head_seen = false;
  std::function<bool(const net::Response&)> on_head = [&](const net::Response& head) {
    head_seen = true;
    out.status = head.status;
    // on_head runs before the first piece, so the length is known before text is held. No
    // Content-Length gives nullopt, while "12x" gives kUnreadableLength.
    held->announce(content_length(head));
    return true;
  };
  std::function<Pace(std::string_view, const Resume&)> on_data = [held](std::string_view piece, const Resume& resume) {
    return held->take(piece, resume);
  };
  auto sent = co_await client.stream_paced(std::move(req), std::move(on_head), std::move(on_data));
  if (!sent) {
    // Without a head there is no status to report, so the call fails. After one, any failure
    // returns the status alone: a 502 whose body breaks off gives 502 and an empty body, and the
    // pieces already held are dropped.
    if (!head_seen) co_return CommandError{sent.error().text};
    co_return out;
  }
  out.body = std::move(held->text);
  out.body_share = held->share;
  co_return out;
}

}  // namespace ornave::net
