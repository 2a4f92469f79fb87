// The connector commands. The catalogue and the connections follow the request
// convention whole; the nine connector_ commands answer with a ConnectorReply
// {body, status} whatever the status, so the page judges the answer itself.
#include "connectors/commands.h"

#include <string>
#include <utility>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/utf8.h"
#include "lib/net/json_rows.h"

namespace ornave {
namespace {

using net::JsonRow;
using net::org_id_request;
using net::ServiceRequest;

constexpr JsonRow kListRows[] = {
    {"get_connector_catalog",
     [](const CommandArgs& a, const CommandEnv& env) {
       return org_id_request(a, env, "GET", "/api/connector-catalog");
     }},
    {"get_connections",
     [](const CommandArgs& a, const CommandEnv& env) { return org_id_request(a, env, "GET", "/api/connections"); }},
};

// A pass-through command: the page's `body` (when it sends one) goes on
// unchanged in value, re-written compactly with keys in byte order.
struct PassThroughRow {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  bool forwards_body;
  // A set-up turn: the service's agent works on it for minutes before the
  // answer begins, and the page waits that long for it.
  bool slow_to_answer = false;
};

constexpr PassThroughRow kPassThroughRows[] = {
    {"connector_credential_session", "POST", "/api/connector/credential/session", true},
    {"connector_credential_deliver", "POST", "/api/connector/credential/deliver", true},
    {"connector_discover", "POST", "/api/connector/discover", true},
    {"connector_setup_chat", "POST", "/api/connector/setup-chat", true, true},
    {"connector_introspect", "POST", "/api/connector/introspect", true},
    {"connector_activation_delegate", "POST", "/api/connector/activation/delegate", true},
    {"connector_activation_requests", "GET", "/api/connector/activation/requests", false},
    {"connector_activation_members", "GET", "/api/connector/activation/members", false},
};

// The shared last step: only a failure to reach the service or to read its
// answer fails the call. A body that is not exactly one JSON value (after
// invalid UTF-8 became U+FFFD) is {}.
// Each form of the body goes as soon as the next exists: the lossy text is
// made only when the body needs it, and neither outlives the parse.
Task send_connector_request(const CommandEnv& env, ServiceRequest request) {
  Result<net::Response> answer = co_await net::fetch_raw(env, std::move(request));
  if (!answer) co_return std::move(answer).error();
  net::Response& resp = *answer;
  if (!utf8::is_valid(resp.body)) {
    // The copy takes its room before it is made: each invalid byte becomes
    // the three of U+FFFD.
    co_await net::take_room_beside(resp, 3 * resp.body.size());
    resp.body = utf8::lossy(resp.body);
  }
  Json reply = Json::object();
  reply["body"] = (co_await net::parse_held_body(resp)).value_or(Json::object());
  reply["status"] = resp.status;
  co_return reply;
}

Task run_pass_through(PassThroughRow row, CommandArgs a, CommandEnv& env) {
  std::optional<Json> body;
  if (row.forwards_body) body = a.value("body");
  ServiceRequest request = org_id_request(a, env, row.method, row.path, std::move(body));
  request.slow_to_answer = row.slow_to_answer;
  co_return co_await send_connector_request(env, std::move(request));
}

// The two optional values go out only as a pair: one alone is not sent.
Task connector_launcher_status(CommandArgs a, CommandEnv& env) {
  const std::string& org = a.str("orgId");
  const auto& connector = a.opt_str("connectorId");
  const auto& activation = a.opt_str("activationRequestId");
  const std::string_view path = "/api/connector/launcher-status";
  std::string url = connector && activation
                        ? net::service_url(
                              env.service_base_url, path,
                              {{"orgId", org}, {"connectorId", *connector}, {"activationRequestId", *activation}})
                        : net::service_url(env.service_base_url, path, {{"orgId", org}});
  ServiceRequest request = net::bearer_request("GET", std::move(url), a.str("jwt"));
  co_return co_await send_connector_request(env, std::move(request));
}

}  // namespace

void bind_connector_commands(CommandTable& table) {
  net::bind_json_rows(table, kListRows);
  for (const PassThroughRow& row : kPassThroughRows) {
    table.bind_task(row.name,
                    [row](CommandArgs args, CommandEnv& env) { return run_pass_through(row, std::move(args), env); });
  }
  table.bind_task("connector_launcher_status", connector_launcher_status);
}

}  // namespace ornave
