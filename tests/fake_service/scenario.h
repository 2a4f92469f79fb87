// Scripted scenarios for the standalone fake service (fake_service_main):
// routes written as JSON, and named profiles that install whole endpoint
// families from the routes_<family> files.
//
//   {
//     "profiles": ["auth"],
//     "routes": [
//       {"method": "GET", "path": "/api/me", "status": 200, "json": {"user": {"name": "Kim"}}},
//       {"method": "POST", "path": "/api/x", "status": 502, "body": "<html>", "headers": {"Content-Type":
//       "text/html"}},
//       {"method": "*", "prefix": "/api/slow/", "delay_ms": 2000, "json": {}},
//       {"method": "GET", "path": "/api/cut", "json": {"a": 1}, "fault": "drop_mid_body"},
//       {"method": "GET", "path": "/api/slow-body", "json": [], "trickle_ms": 50, "trickle_bytes": 4096},
//       {"method": "GET", "path": "/api/refused", "status": 403, "reason_bytes": "Acc\u00e8s interdit", "json": {}},
//       {"method": "GET", "path": "/api/latin1", "json": {"name": "Café"}, "latin1": true}
//     ]
//   }
//
// "latin1" sends the body's characters up to U+00FF as one byte each, and a
// status line's phrase is "reason" as UTF-8 or "reason_bytes" the same way:
// texts that are not UTF-8, which a scenario file (JSON, so UTF-8) cannot
// hold.
//
// Profiles compose: each route has one answer. A profile that knowingly
// answers some of another's routes in its own way says so in `refines`; it is
// installed after that one, whatever the order given, and its answers stand.
// Two profiles that answer one route without such a word are refused at
// start, naming both and the route. Routes of the scenario are installed after
// its profiles, so they override a profile's endpoint of the same method and
// path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

struct Profile {
  std::string name;
  std::function<void(FakeService&)> install;
  std::vector<std::string> refines = {};  // profiles whose routes this one may answer instead
};

// Every built-in profile (fake_service_profiles.cpp; one line per family).
const std::vector<Profile>& builtin_profiles();

// Installs a scenario. Returns an error text, empty on success.
std::string install_scenario(FakeService& svc, const nlohmann::json& scenario);
// The same with another set of profiles to choose from.
std::string install_scenario(FakeService& svc, const nlohmann::json& scenario, const std::vector<Profile>& known);

// One route entry of a scenario as a response.
FakeResponse response_from_json(const nlohmann::json& route);

}  // namespace ornave::testing
