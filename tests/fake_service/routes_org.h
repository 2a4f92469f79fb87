// The endpoints of the organisation, workspace, database-grant and connector
// commands on the fake service, with answers of the shape the page reads.
//
//   FakeService svc;
//   install_org_routes(svc);                       // every endpoint, plausible answers
//   install_org_routes(svc, [](const FakeRequest&) { return FakeResponse::text(500, "<html>"); });
//   svc.on("GET", "/api/org/positions", ...);      // a later route replaces one
//
// The department paths are those of kOrgDeptId.
#pragma once

#include <span>
#include <string>

#include "fake_service/fake_service.h"

namespace ornave::testing {

inline constexpr const char* kOrgDeptId = "d1";

struct OrgRoute {
  const char* method;
  std::string path;
  nlohmann::json answer;  // what install_org_routes(svc) answers with (status 200)
};

// Every route of the family, one per (method, path).
std::span<const OrgRoute> org_routes();

void install_org_routes(FakeService& svc);
// Every route of the family answers with `handler`.
void install_org_routes(FakeService& svc, const FakeHandler& handler);

}  // namespace ornave::testing
