#include "fake_service/scenario.h"

namespace ornave::testing {

FakeResponse response_from_json(const nlohmann::json& route) {
  FakeResponse r;
  r.status = route.value("status", 200);
  r.reason = route.value("reason", "");
  if (route.contains("json")) {
    r = FakeResponse::json(r.status, route["json"]);
    r.reason = route.value("reason", "");
  } else if (route.contains("body")) {
    r.body = route["body"].get<std::string>();
  }
  if (auto h = route.find("headers"); h != route.end() && h->is_object()) {
    for (auto& [k, v] : h->items()) r.headers.emplace_back(k, v.get<std::string>());
  }
  r.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
  const std::string fault = route.value("fault", "");
  if (fault == "drop_mid_body") r.fault = FakeResponse::Fault::DropMidBody;
  if (fault == "close_at_once") r.fault = FakeResponse::Fault::CloseAtOnce;
  return r;
}

std::string install_scenario(FakeService& svc, const nlohmann::json& scenario) {
  if (!scenario.is_object()) return "a scenario is a JSON object";
  for (const auto& name : scenario.value("profiles", nlohmann::json::array())) {
    const auto& all = builtin_profiles();
    auto it = std::find_if(all.begin(), all.end(), [&](const Profile& p) { return p.name == name; });
    if (it == all.end()) return "unknown profile " + name.dump();
    it->install(svc);
  }
  for (const auto& route : scenario.value("routes", nlohmann::json::array())) {
    FakeResponse resp = response_from_json(route);
    std::string method = route.value("method", "GET");
    FakeHandler h = [resp](const FakeRequest&) { return resp; };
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
