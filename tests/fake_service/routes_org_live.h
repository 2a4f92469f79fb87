// A workspace whose organisation changes as the page asks: the department
// list, their parents and the chart positions are kept in memory, so a
// provisioned proposal, an applied edit or a re-parenting shows in the next
// read. For real-window tests of the chart and onboarding, beside the auth
// routes (whose /api/me, which install_org_routes would replace, stays).
//
//   install_auth_routes(svc);
//   install_org_live_routes(svc);   // departments, detail, parent, positions, provision, edits
//
// Starts with two departments, 영업 (kOrgDeptId, two agents, one member) and
// 운영 under it, and no saved positions.
#pragma once

#include "fake_service/fake_service.h"

namespace ornave::testing {

void install_org_live_routes(FakeService& svc);

}  // namespace ornave::testing
