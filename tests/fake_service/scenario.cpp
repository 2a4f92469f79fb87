/*
 * Turns a JSON scenario into routes on a FakeService. The named profiles are first sorted so that
 * a refining one follows what it refines, then installed while an observer tracks which profile
 * answers each route; the scenario's own routes come last. Problems found by these checks come
 * back as an error text, and whatever was installed before the error stays on the service. JSON
 * fields of the wrong type throw instead.
 */
#include "fake_service/scenario.h"

#include <algorithm>
#include <map>

namespace ornave::testing {

namespace {

// Each character of `utf8` up to U+00FF as the one byte of its code: a text
// that is Latin-1, not UTF-8, which a scenario file (JSON, so UTF-8) cannot
// hold as it is.
std::string latin1_of(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // In UTF-8 the characters U+0080 to U+00FF are the two-byte ones led by C2 or C3. For é, C3
    // A9, this gives (3 << 6) | 0x29 = E9. Other bytes are copied as they are, so ASCII is
    // unchanged and characters above U+00FF stay in UTF-8.
    if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
      out.push_back(static_cast<char>(((lead & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F)));
    } else {
      out.push_back(utf8[i]);
    }
  }
  return out;
}

// The phrase as sent: "reason" as its UTF-8, or "reason_bytes" in Latin-1,
// for phrases that are no UTF-8 at all.
std::string reason_of(const nlohmann::json& route) {
  // When a route has both keys, "reason_bytes" wins.
  auto bytes = route.find("reason_bytes");
  if (bytes == route.end()) return route.value("reason", "");
  return latin1_of(bytes->get<std::string>());
}

}  // namespace

FakeResponse response_from_json(const nlohmann::json& route) {
  FakeResponse r;
  r.status = route.value("status", 200);
  if (route.contains("json")) {
    // Replaces the whole response, which is why the remaining fields are filled in only after
    // this. "json" takes precedence over "body".
    r = FakeResponse::json(r.status, route["json"]);
  } else if (route.contains("body")) {
    r.body = route["body"].get<std::string>();
  }
  r.reason = reason_of(route);
  // A service that writes Latin-1: the body is not UTF-8.
  if (route.value("latin1", false)) r.body = latin1_of(r.body);
  // Headers are appended, so one the response already carries is not overwritten.
  if (auto h = route.find("headers"); h != route.end() && h->is_object()) {
    for (auto& [k, v] : h->items()) r.headers.emplace_back(k, v.get<std::string>());
  }
  r.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
  r.trickle = std::chrono::milliseconds(route.value("trickle_ms", 0));
  r.trickle_bytes = route.value("trickle_bytes", std::size_t{1});
  // An unknown fault name is ignored and leaves the response without a scripted fault.
  const std::string fault = route.value("fault", "");
  if (fault == "drop_mid_body") r.fault = FakeResponse::Fault::DropMidBody;
  if (fault == "close_at_once") r.fault = FakeResponse::Fault::CloseAtOnce;
  return r;
}

namespace {

// Looks only at the profile's own list: if A refines B and B refines C, A does not thereby refine
// C.
bool refines(const Profile& p, const std::string& other) {
  return std::find(p.refines.begin(), p.refines.end(), other) != p.refines.end();
}

// The named profiles in installation order: each after the listed profiles
// it refines, otherwise in the order given.
std::string order_profiles(const nlohmann::json& names, const std::vector<Profile>& known,
                           std::vector<const Profile*>& out) {
  std::vector<const Profile*> pending;
  for (const auto& name : names) {
    auto it = std::find_if(known.begin(), known.end(), [&](const Profile& p) { return p.name == name; });
    if (it == known.end()) return "unknown profile " + name.dump();
    // A profile named twice is installed once, at its first place.
    if (std::find(pending.begin(), pending.end(), &*it) == pending.end()) pending.push_back(&*it);
  }
  while (!pending.empty()) {
    // Picks the first pending profile that refines no other pending one, then starts again from
    // the front, which keeps the given order where nothing forces a change. For ["account",
    // "base"], with account refining base, base goes first. A refined profile that was not listed
    // holds nobody back.
    auto ready = std::find_if(pending.begin(), pending.end(), [&](const Profile* p) {
      return std::none_of(pending.begin(), pending.end(), [&](const Profile* q) { return refines(*p, q->name); });
    });
    if (ready == pending.end()) return "profiles refine each other in a circle";
    out.push_back(*ready);
    pending.erase(ready);
  }
  return {};
}

std::string install_profiles(FakeService& svc, const nlohmann::json& names, const std::vector<Profile>& known) {
  std::vector<const Profile*> order;
  if (std::string err = order_profiles(names, known, order); !err.empty()) return err;
  std::map<std::string, const Profile*> owner;  // route -> the profile whose answer stands
  const Profile* current = nullptr;
  std::string conflict;
  // A profile may register its own route again. A route owned by another profile is a conflict
  // unless the current one refines that owner; only the first conflict is reported, and
  // installation goes on.
  svc.set_route_observer([&](const std::string& route) {
    auto [it, fresh] = owner.try_emplace(route, current);
    if (fresh || it->second == current) return;
    if (!refines(*current, it->second->name) && conflict.empty()) {
      conflict = "profiles \"" + it->second->name + "\" and \"" + current->name + "\" both answer " + route;
    }
    // Ownership passes on even after a conflict, so a third profile is compared with the answer
    // that stands now.
    it->second = current;
  });
  for (const Profile* p : order) {
    current = p;
    p->install(svc);
  }
  // The observer refers to locals of this function, so it must be gone before returning.
  svc.set_route_observer({});
  return conflict;
}

}  // namespace

std::string install_scenario(FakeService& svc, const nlohmann::json& scenario) {
  return install_scenario(svc, scenario, builtin_profiles());
}

std::string install_scenario(FakeService& svc, const nlohmann::json& scenario, const std::vector<Profile>& known) {
  if (!scenario.is_object()) return "a scenario is a JSON object";
  if (std::string err = install_profiles(svc, scenario.value("profiles", nlohmann::json::array()), known); !err.empty())
    return err;
  // The observer is off by now, so these routes may replace a profile's without counting as a
  // conflict.
  for (const auto& route : scenario.value("routes", nlohmann::json::array())) {
    // Built once at installation, so a malformed entry fails here and not at the first request.
    FakeResponse resp = response_from_json(route);
    std::string method = route.value("method", "GET");
    FakeHandler h = [resp](const FakeRequest&) { return resp; };
    // An entry with both keys is installed as a prefix route.
    if (route.contains("prefix")) {
      svc.on_prefix(method, route["prefix"].get<std::string>(), h);
    } else if (route.contains("path")) {
      svc.on(method, route["path"].get<std::string>(), h);
    } else {
      return "a route needs a path or a prefix";
    }
  }
  return {};
}

}  // namespace ornave::testing
