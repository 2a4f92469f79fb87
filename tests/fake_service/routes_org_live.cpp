/*
 * Keeps one small organisation in memory and lets the page's requests read and change it. A single
 * LiveOrg is shared by all the handlers through a shared_ptr: the POST and PATCH handlers alter
 * it, and the GET handlers serialise whatever it holds at that moment. Where install_org_routes is
 * used on the same service, this installer has to run after it, since a later route replaces an
 * earlier one of the same method and path.
 */
#include "fake_service/routes_org_live.h"

#include <map>
#include <memory>
#include <string>

#include "fake_service/routes_org.h"

namespace ornave::testing {
namespace {

using nlohmann::json;

// Departments form a flat list, and the tree exists only through parentId, which is a department
// id or null. Positions are an object keyed by node id.
struct LiveOrg {
  json departments = json::array();
  json positions = json::object();
  // Only ever counts up, so an id such as "n3" is not given out again after its department is
  // deleted.
  int serial = 0;

  // The pointer leads into the departments array and is good only until that array grows or is
  // rebuilt, so use it at once. A missing id reads as "", which matches nothing because each
  // stored department has a non-empty id.
  json* find(const std::string& id) {
    for (json& d : departments) {
      if (d.value("id", std::string()) == id) return &d;
    }
    return nullptr;
  }

  // Proposed departments link by tempId; the new ids replace them.
  json provision(const json& proposal) {
    // Two passes are needed because a child may be listed before its parent. With [{tempId "a",
    // parentTempId "b"}, {tempId "b"}] the first pass makes n1 and n2 and records a -> n1, b ->
    // n2; the second can then set the parentId of n1 to n2.
    json created = json::array();
    std::map<std::string, std::string> ids;
    int agents = 0;
    // value() throws on anything but an object, so a body of another kind is treated as an empty
    // proposal.
    const json list = proposal.is_object() ? proposal.value("departments", json::array()) : json::array();
    for (const json& p : list) {
      if (!p.is_object()) continue;
      const std::string id = "n" + std::to_string(++serial);
      // When a tempId occurs twice, the later department takes it over and children link to that
      // one.
      if (p.contains("tempId") && p["tempId"].is_string()) ids[p["tempId"].get<std::string>()] = id;
      json dept = {{"id", id},
                   {"name", p.value("name", std::string())},
                   {"parentId", nullptr},
                   {"agents", json::array()},
                   {"members", json::array()}};
      for (const json& a : p.value("agents", json::array())) {
        // Agents are numbered from 1 within their department: n1-a1, n1-a2. An entry that is not
        // an object still becomes an agent, with an empty name and prompt.
        dept["agents"].push_back({{"id", id + "-a" + std::to_string(dept["agents"].size() + 1)},
                                  {"name", a.is_object() ? a.value("name", std::string()) : std::string()},
                                  {"systemPrompt", a.is_object() ? a.value("prompt", std::string()) : std::string()}});
        ++agents;
      }
      // Parked on the new record for the second pass, which erases it again so that it never
      // reaches a stored department.
      if (p.contains("parentTempId") && p["parentTempId"].is_string()) dept["parentTempId"] = p["parentTempId"];
      created.push_back(dept);
    }
    for (json& d : created) {
      if (d.contains("parentTempId")) {
        auto it = ids.find(d["parentTempId"].get<std::string>());
        // A parentTempId that no department of this proposal carries leaves parentId null, so the
        // department lands at the top level.
        if (it != ids.end()) d["parentId"] = it->second;
        d.erase("parentTempId");
      }
      departments.push_back(d);
    }
    return {{"ok", true},
            {"created", created.size()},
            {"skipped", 0},
            {"agentsCreated", agents},
            {"industry", proposal.is_object() ? proposal.value("industry", std::string()) : std::string()}};
  }

  // Edits are applied in order, each seeing the result of those before it. Entries that are not
  // objects or name an unknown department are passed over, and the rest still apply.
  void apply(const json& edits) {
    if (!edits.is_array()) return;
    for (const json& e : edits) {
      if (!e.is_object()) continue;
      json* d = find(e.value("deptId", std::string()));
      if (!d) continue;
      const std::string op = e.value("op", std::string());
      if (op == "rename" && e.contains("newName") && e["newName"].is_string()) (*d)["name"] = e["newName"];
      // The new parent is stored as sent; null moves the department to the top level.
      if (op == "move" && e.contains("newParentId")) (*d)["parentId"] = e["newParentId"];
      if (op == "delete") {
        // The id is copied out first because d points into the array that the loop below moves
        // from and then replaces. After that d is dangling, so deletion must stay the last use of
        // it.
        const std::string id = (*d)["id"];
        json kept = json::array();
        for (json& x : departments) {
          if (x["id"] != id) kept.push_back(std::move(x));
        }
        departments = std::move(kept);
      }
    }
  }
};

// Each call makes a fresh organisation, so two services never see each other's changes.
std::shared_ptr<LiveOrg> starting_org() {
  auto org = std::make_shared<LiveOrg>();
  org->departments = json::array({
      {{"id", kOrgDeptId},
       {"name", "영업"},
       {"parentId", nullptr},
       {"agents",
        {{{"id", "a1"}, {"name", "견적 도우미"}, {"systemPrompt", "견적을 만든다"}},
         {{"id", "a2"}, {"name", "고객 응대"}}}},
       {"members", {{{"userId", "u-kim"}, {"name", "Kim"}, {"role", "member"}, {"subtreeRead", false}}}}},
      {{"id", "d2"}, {"name", "운영"}, {"parentId", kOrgDeptId}, {"agents", json::array()}, {"members", json::array()}},
  });
  return org;
}

}  // namespace

void install_org_live_routes(FakeService& svc) {
  // Handlers run on the service's one thread: no lock is needed.
  auto org = starting_org();
  svc.on("GET", "/api/org/departments", [org](const FakeRequest&) {
    return FakeResponse::json(200, {{"departments", org->departments}});
  });
  svc.on("GET", "/api/org/positions", [org](const FakeRequest&) {
    return FakeResponse::json(200, {{"positions", org->positions}});
  });
  svc.on("POST", "/api/org/positions", [org](const FakeRequest& r) {
    const json b = r.json();
    // A missing coordinate counts as 0: {"nodeId": "d1", "x": 10} stores x 10.0 and y 0.0. A body
    // without a string nodeId stores nothing and is still answered with ok.
    if (b.is_object() && b.contains("nodeId") && b["nodeId"].is_string())
      org->positions[b["nodeId"].get<std::string>()] = {{"x", b.value("x", 0.0)}, {"y", b.value("y", 0.0)}};
    return FakeResponse::json(200, {{"ok", true}});
  });
  svc.on("POST", "/api/org/provision",
         [org](const FakeRequest& r) { return FakeResponse::json(200, org->provision(r.json())); });
  svc.on("POST", "/api/org/apply-edits", [org](const FakeRequest& r) {
    const json b = r.json();
    org->apply(b.is_object() ? b.value("edits", json::array()) : json::array());
    return FakeResponse::json(200, {{"ok", true}});
  });
  // The id is the rest of the path after the prefix, "d2" for /api/org/departments/d2. Both
  // registrations below start with that prefix, so substr stays in range.
  const FakeHandler move = [org](const FakeRequest& r) {
    json* d = org->find(r.path.substr(std::string("/api/org/departments/").size()));
    if (!d) return FakeResponse::json(404, {{"error", "no such department"}});
    // Without a parentId in the body the department moves to the top level, just as with an
    // explicit null.
    const json b = r.json();
    (*d)["parentId"] = b.is_object() && b.contains("parentId") ? b["parentId"] : json(nullptr);
    return FakeResponse::json(200, {{"ok", true}});
  };
  const FakeHandler detail = [org](const FakeRequest& r) {
    json* d = org->find(r.path.substr(std::string("/api/org/departments/").size()));
    if (!d) return FakeResponse::json(404, {{"error", "no such department"}});
    return FakeResponse::json(200, {{"id", (*d)["id"]}, {"name", (*d)["name"]}, {"agentPrompt", "부서장 프롬프트"}});
  };
  // Exact routes win over prefixes: the starting department's own paths
  // (which install_org_routes answers) are replaced one by one.
  const std::string first = std::string("/api/org/departments/") + kOrgDeptId;
  // The prefix covers ids that do not exist yet, such as the "n1" a later provision hands out.
  svc.on_prefix("PATCH", "/api/org/departments/", move);
  svc.on("PATCH", first, move);
  svc.on_prefix("GET", "/api/org/departments/", detail);
  svc.on("GET", first, detail);
}

}  // namespace ornave::testing
