/*
 * Serves a fixed table of canned answers and registers one handler per row on a FakeService. The
 * table is built once, handed out as a view, and walked by both install functions: one gives every
 * route its own answer with status 200, the other puts the caller's handler on all of them. No
 * request changes the table, so a POST or PATCH here leaves later GETs as they were.
 */
#include "fake_service/routes_org.h"

#include <vector>

namespace ornave::testing {
namespace {

using nlohmann::json;

// Nested braces become a JSON object when each element is a pair starting with a string, and an
// array otherwise. So "positions" is the object {"d1": {"x": 120.0, "y": -45.5}}, while
// "departments" is an array, because its single element is itself an object.
std::vector<OrgRoute> make_routes() {
  // The GET and PATCH rows share this one path, /api/org/departments/d1; another department's id
  // matches no row.
  const std::string dept = std::string("/api/org/departments/") + kOrgDeptId;
  const json ok = {{"ok", true}};
  return {
      {"GET", "/api/me", {{"active", {{"deptIds", {kOrgDeptId}}}}, {"name", "Kim"}}},
      {"GET",
       "/api/org/departments",
       {{"departments",
         {{{"id", kOrgDeptId},
           {"name", "영업"},
           {"parentId", nullptr},
           {"agents", json::array()},
           {"members", json::array()}}}}}},
      {"GET", dept, {{"id", kOrgDeptId}, {"name", "영업"}, {"agentPrompt", ""}}},
      {"PATCH", dept, ok},
      {"POST", "/api/workspaces", {{"workspace", {{"id", "ws-new"}, {"name", "New"}}}}},
      {"GET", "/api/org/positions", {{"positions", {{kOrgDeptId, {{"x", 120.0}, {"y", -45.5}}}}}}},
      {"POST", "/api/org/positions", ok},
      {"POST",
       "/api/org/provision",
       {{"ok", true}, {"created", 1}, {"skipped", 0}, {"agentsCreated", 1}, {"industry", "retail"}}},
      {"POST", "/api/org/apply-edits", ok},
      {"GET",
       "/api/db-grants",
       {{"grants", {{{"connectionRef", "pg main"}, {"deptId", kOrgDeptId}, {"connectorKey", "pg"}}}}}},
      {"POST", "/api/db-grants", ok},
      {"DELETE", "/api/db-grants", ok},
      {"GET", "/api/connector-catalog", {{"connectors", {{{"key", "pg"}, {"label", "PostgreSQL"}, {"status", "ga"}}}}}},
      {"GET",
       "/api/connections",
       {{"connections", {{{"connectorKey", "pg"}, {"connectionRef", "pg main"}, {"status", "ok"}}}}}},
      {"POST", "/api/connector/credential/session", {{"requestId", "r1"}, {"launcherNonce", "n"}}},
      {"POST", "/api/connector/credential/deliver", {{"connectionTest", "pass"}}},
      {"POST", "/api/connector/discover", {{"candidates", json::array()}}},
      {"POST", "/api/connector/setup-chat", {{"reply", "안녕하세요"}, {"actions", json::array()}}},
      {"POST", "/api/connector/introspect", {{"databases", json::array()}, {"companyCodes", json::array()}}},
      {"GET", "/api/connector/launcher-status", {{"devices", json::array()}}},
      {"POST", "/api/connector/activation/delegate", {{"ok", true}, {"requestId", "a1"}}},
      {"GET", "/api/connector/activation/requests", {{"requests", json::array()}}},
      {"GET", "/api/connector/activation/members", {{"members", json::array()}}},
  };
}

}  // namespace

std::span<const OrgRoute> org_routes() {
  // Built on the first call and kept until the program ends, so the returned span stays valid for
  // every caller.
  static const std::vector<OrgRoute> routes = make_routes();
  return routes;
}

void install_org_routes(FakeService& svc) {
  for (const OrgRoute& route : org_routes()) {
    // The handler runs long after this loop, so it carries its own copy of the answer.
    json answer = route.answer;
    svc.on(route.method, route.path, [answer](const FakeRequest&) { return FakeResponse::json(200, answer); });
  }
}

// The same handler serves each row; it can tell the routes apart by the request's path.
void install_org_routes(FakeService& svc, const FakeHandler& handler) {
  for (const OrgRoute& route : org_routes()) svc.on(route.method, route.path, handler);
}

}  // namespace ornave::testing
