// Table-driven binding of the commands that are one service request each and
// whose result is read from the answer's one JSON value. A command is a row:
// its name, how its request is built from the arguments, the status rule, and
// what it takes from the answer (nothing given: the answer, unchanged).
//
//   constexpr JsonRow kRows[] = {
//       {"get_positions", [](const CommandArgs& a, const CommandEnv& env) {
//          return ws_request(a, env, "GET", "/api/org/positions"); }},
//       {"get_my_dept_ids", my_dept_ids, net::StatusCheck::None, dept_ids_of},
//   };
//   bind_json_rows(table, kRows);
//
// Every call gets a client of its own (no connection outlives the call), the
// bearer header from its `jwt` argument, and the HTTP client's texts for its
// failures. The connector commands use the same helpers.
#pragma once

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/command_args.h"
#include "lib/json.h"
#include "lib/net/service_request.h"
#include "lib/result.h"

namespace ornave {

struct CommandEnv;
class CommandTable;

namespace net {

using BuildRequest = net::ServiceRequest (*)(const CommandArgs&, const CommandEnv&);
using ReadAnswer = Result<Json> (*)(Json answer);

struct JsonRow {
  std::string_view name;
  BuildRequest request;
  net::StatusCheck check = net::StatusCheck::Fail4xx5xx;
  ReadAnswer read = nullptr;  // none: the answer is the result, unchanged
};

void bind_json_rows(CommandTable& table, std::span<const JsonRow> rows);

// `method` url with "Authorization: Bearer <jwt>" and an optional JSON body.
net::ServiceRequest bearer_request(std::string_view method, std::string url, const std::string& jwt,
                                   std::optional<Json> body = std::nullopt);

// `method` base + path + "?ws=<orgId>" (the /api/org/ paths), with the bearer
// token of the call and an optional JSON body.
net::ServiceRequest ws_request(const CommandArgs& a, const CommandEnv& env, std::string_view method,
                               std::string_view path, std::optional<Json> body = std::nullopt);
// The same with "?orgId=<orgId>" (grant, connection and connector paths).
net::ServiceRequest org_id_request(const CommandArgs& a, const CommandEnv& env, std::string_view method,
                                   std::string_view path, std::optional<Json> body = std::nullopt);

// One request with a client of its own: the answer's one JSON value under
// `check`, or the answer whatever its status.
asio::awaitable<Result<Json>> fetch_json(const CommandEnv& env, net::ServiceRequest request,
                                         net::StatusCheck check = net::StatusCheck::Fail4xx5xx);
asio::awaitable<Result<net::Response>> fetch_raw(const CommandEnv& env, net::ServiceRequest request);

// The answer whatever its status, and whatever became of its body: once the
// status has arrived, a connection lost while the body is read leaves `body`
// empty instead of failing the call.
struct StatusAndBody {
  int status = 0;
  std::string body;
  // The body's share of the answer budget, given back when this goes.
  std::shared_ptr<void> body_share;
};
asio::awaitable<Result<StatusAndBody>> fetch_status_and_body(const CommandEnv& env, net::ServiceRequest request);

}  // namespace net
}  // namespace ornave
