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
//       {"method": "GET", "path": "/api/cut", "json": {"a": 1}, "fault": "drop_mid_body"}
//     ]
//   }
//
// Routes of the scenario are installed after its profiles, so they override
// a profile's endpoint of the same method and path.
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
};

// Every built-in profile (fake_service_profiles.cpp; one line per family).
const std::vector<Profile>& builtin_profiles();

// Installs a scenario. Returns an error text, empty on success.
std::string install_scenario(FakeService& svc, const nlohmann::json& scenario);

// One route entry of a scenario as a response.
FakeResponse response_from_json(const nlohmann::json& route);

}  // namespace ornave::testing
