// The organisation, workspace and database-grant commands. Each is one row:
// how its request is built, its status rule, and what it takes from the
// answer. Only set_department_parent reads status and body itself.
#include "org_api/commands.h"

#include <string>
#include <utility>

#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/net/json_rows.h"

namespace ornave {
namespace {

using net::bearer_request;
using net::JsonRow;
using net::org_id_request;
using net::ServiceRequest;
using net::StatusCheck;
using net::ws_request;

// "/api/org/departments/<deptId>". path_segment keeps "." and ".." as
// segments (%2E, %2E%2E), so such an id cannot climb to another path.
std::string department_path(const CommandArgs& a) {
  return "/api/org/departments/" + net::path_segment(a.str("deptId"));
}

// The only form-encoded query value of the service API ("+" for a space).
ServiceRequest my_dept_ids(const CommandArgs& a, const CommandEnv& env) {
  return bearer_request("GET", net::service_url(env.service_base_url, "/api/me", {{"ws", a.str("orgId"), true}}),
                        a.str("jwt"));
}

ServiceRequest departments(const CommandArgs& a, const CommandEnv& env) {
  return ws_request(a, env, "GET", "/api/org/departments");
}

ServiceRequest department_detail(const CommandArgs& a, const CommandEnv& env) {
  return ws_request(a, env, "GET", department_path(a));
}

ServiceRequest new_workspace(const CommandArgs& a, const CommandEnv& env) {
  return bearer_request("POST", net::service_url(env.service_base_url, "/api/workspaces"), a.str("jwt"),
                        Json::object({{"name", a.str("name")}}));
}

ServiceRequest positions(const CommandArgs& a, const CommandEnv& env) {
  return ws_request(a, env, "GET", "/api/org/positions");
}

// x and y go out as floats: a whole 120 is written 120.0.
ServiceRequest position(const CommandArgs& a, const CommandEnv& env) {
  return ws_request(a, env, "POST", "/api/org/positions",
                    Json::object({{"nodeId", a.str("nodeId")}, {"x", a.num("x")}, {"y", a.num("y")}}));
}

// The service builds or rebuilds a whole organisation before it answers
// these two, and the page waits minutes for them.
ServiceRequest provision(const CommandArgs& a, const CommandEnv& env) {
  ServiceRequest request = ws_request(a, env, "POST", "/api/org/provision", a.value("proposal"));
  request.slow_to_answer = true;
  return request;
}

ServiceRequest org_edits(const CommandArgs& a, const CommandEnv& env) {
  ServiceRequest request = ws_request(a, env, "POST", "/api/org/apply-edits",
                                      Json::object({{"edits", a.value("edits")}}));
  request.slow_to_answer = true;
  return request;
}

ServiceRequest db_grants(const CommandArgs& a, const CommandEnv& env) {
  return org_id_request(a, env, "GET", "/api/db-grants");
}

ServiceRequest place_grant(const CommandArgs& a, const CommandEnv& env) {
  return org_id_request(a, env, "POST", "/api/db-grants",
                        Json::object({{"connectionRef", a.str("connectionRef")}, {"deptId", a.str("deptId")}}));
}

// All three keys always, in this order, empty values included.
ServiceRequest remove_grant(const CommandArgs& a, const CommandEnv& env) {
  return bearer_request(
      "DELETE",
      net::service_url(
          env.service_base_url, "/api/db-grants",
          {{"orgId", a.str("orgId")}, {"connectionRef", a.str("connectionRef")}, {"deptId", a.str("deptId")}}),
      a.str("jwt"));
}

// The string elements of active.deptIds, in order, duplicates kept; an answer
// without that array (a 401 refusal, say) is an empty list.
Result<Json> dept_ids_of(Json answer) {
  Json ids = Json::array();
  if (const Json* active = object_member(answer, "active")) {
    if (const Json* list = array_member(*active, "deptIds")) {
      for (const Json& id : *list) {
        if (id.is_string()) ids.push_back(id);
      }
    }
  }
  return ids;
}

// Only `departments`, of whatever type it came (null included).
Result<Json> departments_of(Json answer) {
  Json list = Json::array();
  if (answer.is_object()) {
    if (auto it = answer.find("departments"); it != answer.end()) list = std::move(*it);
  }
  Json out = Json::object();
  out["departments"] = std::move(list);
  return out;
}

// workspace.id, else id; strings only. The status is not looked at: an id in
// an error answer still counts.
Result<Json> workspace_id_of(Json answer) {
  if (const Json* workspace = object_member(answer, "workspace")) {
    if (auto id = string_member(*workspace, "id")) return Json(*id);
  }
  if (auto id = string_member(answer, "id")) return Json(*id);
  if (auto error = string_member(answer, "error")) return fail(*error);
  return fail("워크스페이스 생성 실패");
}

constexpr JsonRow kRows[] = {
    {"get_my_dept_ids", my_dept_ids, StatusCheck::None, dept_ids_of},
    {"get_departments", departments, StatusCheck::Fail4xx5xx, departments_of},
    {"get_department_detail", department_detail},
    {"create_workspace", new_workspace, StatusCheck::None, workspace_id_of},
    {"get_positions", positions},
    {"save_position", position},
    {"provision_org", provision},
    {"apply_org_edits", org_edits},
    {"get_db_grants", db_grants},
    {"place_db_grant", place_grant},
    {"remove_db_grant", remove_grant},
};

// Its own status rule: only 2xx succeeds, and a refusal carries the service's
// `error` text. An answer that is not JSON, or whose body was cut short after
// the status arrived, counts as {}: the status alone says whether the move
// was taken.
Task set_department_parent(CommandArgs a, CommandEnv& env) {
  const std::optional<std::string>& parent = a.opt_str("parentId");
  Json body = Json::object();
  body["parentId"] = parent ? Json(*parent) : Json(nullptr);
  ServiceRequest request = ws_request(a, env, "PATCH", department_path(a), std::move(body));
  Result<net::StatusAndBody> answer = co_await net::fetch_status_and_body(env, std::move(request));
  if (!answer) co_return std::move(answer).error();
  Json value = (co_await net::parse_held_body(answer->body, answer->body_share)).value_or(Json::object());
  if (answer->status >= 200 && answer->status <= 299) co_return value;
  co_return fail(string_member(value, "error").value_or("request_failed"));
}

}  // namespace

void bind_org_commands(CommandTable& table) {
  net::bind_json_rows(table, kRows);
  table.bind_task("set_department_parent", set_department_parent);
}

}  // namespace ornave
