// The built-in profiles of the standalone fake service: one line per endpoint
// family (each family lives in its own routes_<family> files).
#include "fake_service/routes_auth.h"
#include "fake_service/routes_dm.h"
#include "fake_service/routes_org.h"
#include "fake_service/routes_org_live.h"
#include "fake_service/routes_meetings.h"
#include "fake_service/routes_update.h"
#include "fake_service/scenario.h"

namespace ornave::testing {

const std::vector<Profile>& builtin_profiles() {
  static const std::vector<Profile> profiles = {
      // The account's own /api/me (with its workspaces) stands over the
      // organisation family's fixed one.
      {"auth", [](FakeService& svc) { install_auth_routes(svc); }, {"org"}},
      {"org", [](FakeService& svc) { install_org_routes(svc); }},
      // Keeps a chart that edits change, in place of the fixed answers.
      {"org_live", [](FakeService& svc) { install_org_live_routes(svc); }, {"org"}},
      {"meetings", [](FakeService& svc) { install_meetings_routes(svc); }},
      {"update", [](FakeService& svc) { install_update_routes(svc); }},
      {"dm", [](FakeService& svc) { install_dm_routes(svc); }},
  };
  return profiles;
}

}  // namespace ornave::testing
