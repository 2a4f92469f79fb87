/*
 * Turns the service's JSON account answers into what the session side needs, with fallbacks for
 * absent members. There are two readings of /api/me: a narrow one that takes the active workspace
 * straight from the raw list, and a full one that first normalises the entries and then chooses
 * among the kept records. They can differ, as the full one skips entries without an id and also
 * accepts org_id.
 */
#include "auth/account.h"

#include "lib/ascii.h"
#include "lib/net/service_request.h"

namespace ornave::auth {
namespace {

constexpr const char* kProductName = "ORNAVE";

// The first of `keys` whose value is a string.
std::optional<std::string> first_string(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (auto v = string_member(obj, k)) return v;
  }
  return std::nullopt;
}

Json string_or_null(const Json& obj, std::string_view key) {
  if (auto v = string_member(obj, key)) return *v;
  return nullptr;
}

std::string normalised_role(const std::optional<std::string>& raw) {
  // "Owner" gives "owner"; "guest", an empty role or none gives "member".
  if (!raw || raw->empty()) return "member";
  std::string r = ascii::lowered(*raw);
  if (r == "member" || r == "owner" || r == "admin") return r;
  return "member";
}

std::optional<Json> parse_workspace(const Json& el, const std::string& active_id,
                                    const std::optional<std::string>& account_role) {
  if (!el.is_object()) return std::nullopt;
  std::string id = first_string(el, {"id", "org_id"}).value_or("");
  // Without an id the entry could not be selected, so it is dropped; account_profile therefore
  // never sees a record with an empty id.
  if (id.empty()) return std::nullopt;
  std::string role = normalised_role(first_string(el, {"role", "member_role", "my_role", "orgRole", "org_role"}));
  // The account-level role lifts only the active workspace, and only from "member": with active_id
  // "w1" and account role "owner", w1 listed without a role becomes "owner", while one already
  // "admin" stays so.
  if (id == active_id && role == "member" && account_role && (*account_role == "owner" || *account_role == "admin")) {
    role = *account_role;
  }
  return Json{
      {"id", id},
      {"name", first_string(el, {"name", "org_name"}).value_or("워크스페이스")},
      {"role", role},
      {"department", string_or_null(el, "department")},
      {"plan", first_string(el, {"plan"}).value_or("free")},
      {"planStatus", first_string(el, {"planStatus", "plan_status"}).value_or("none")},
      {"agentStatus", first_string(el, {"agentStatus", "agent_status"}).value_or("none")},
      {"locale", string_or_null(el, "locale")},
  };
}

}  // namespace

ActiveWorkspace active_workspace(const Json& me) {
  ActiveWorkspace out;
  const Json* list = array_member(me, "workspaces");
  const bool has_list = list != nullptr && !list->empty();
  if (auto id = string_member(me, "activeWorkspaceId")) {
    out.org_id = *id;
  } else if (has_list) {
    out.org_id = string_member(list->front(), "id").value_or("");
  }
  out.ws_name = kProductName;
  if (has_list) {
    // Starts at the first entry, so an org_id that matches none still gets a name, from that
    // entry, while org_id itself stays as given.
    const Json* chosen = &list->front();
    for (const Json& el : *list) {
      if (auto id = string_member(el, "id"); id && *id == out.org_id) {
        chosen = &el;
        break;
      }
    }
    out.ws_name = string_member(*chosen, "name").value_or(kProductName);
  }
  return out;
}

// The strings come by value so that the coroutine owns them while suspended; `client` is a
// reference and must outlive the await.
asio::awaitable<Result<ActiveWorkspace>> lookup_active_workspace(net::Client& client, std::string base_url,
                                                                 std::string jwt) {
  net::ServiceRequest req{.url = net::service_url(base_url, "/api/me"), .jwt = std::move(jwt)};
  auto me = co_await net::request_json(client, std::move(req), net::StatusCheck::None);
  if (!me) co_return std::move(me).error();
  co_return active_workspace(*me);
}

Json account_profile(const Json& me) {
  const Json* user = object_member(me, "user");
  // Static, so the pointer stays valid; a missing user then reads as empty email and name.
  static const Json kNoUser = Json::object();
  if (user == nullptr) user = &kNoUser;
  std::string active_id = string_member(me, "activeWorkspaceId").value_or("");
  std::optional<std::string> account_role;
  if (const Json* active = object_member(me, "active")) account_role = string_member(*active, "role");

  Json workspaces = Json::array();
  if (const Json* list = array_member(me, "workspaces")) {
    for (const Json& el : *list) {
      if (auto rec = parse_workspace(el, active_id, account_role)) workspaces.push_back(std::move(*rec));
    }
  }
  std::string effective = active_id;
  // The records here come from parse_workspace, so "id" is present and a non-empty string: with no
  // active id and entries [{}, {"id": "w2"}] the result is "w2".
  if (effective.empty() && !workspaces.empty()) effective = workspaces.front()["id"].get<std::string>();
  std::string ws_name = kProductName;
  if (!workspaces.empty()) {
    const Json* chosen = &workspaces.front();
    for (const Json& rec : workspaces) {
      if (rec["id"].get<std::string>() == effective) {
        chosen = &rec;
        break;
      }
    }
    ws_name = (*chosen)["name"].get<std::string>();
  }
  // Passed through in whatever shape it has; null when absent.
  Json settings = nullptr;
  if (me.is_object()) {
    if (auto it = me.find("settings"); it != me.end()) settings = *it;
  }
  return Json{
      {"email", string_member(*user, "email").value_or("")},
      {"name", string_member(*user, "name").value_or("")},
      {"wsName", ws_name},
      {"activeWorkspaceId", effective},
      {"workspaces", std::move(workspaces)},
      {"settings", std::move(settings)},
  };
}

Result<Json> worker_token(const Json& answer) {
  if (auto token = string_member(answer, "token")) return Json(*token);
  if (auto error = string_member(answer, "error")) return CommandError{*error};
  return CommandError{"worker-token 발급 실패"};
}

}  // namespace ornave::auth
