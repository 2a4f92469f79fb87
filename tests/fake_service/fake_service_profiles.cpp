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
      {"auth", [](FakeService& svc) { install_auth_routes(svc); }},
      {"org", [](FakeService& svc) { install_org_routes(svc); }},
      {"org_live", [](FakeService& svc) { install_org_live_routes(svc); }},
      {"meetings", [](FakeService& svc) { install_meetings_routes(svc); }},
      {"update", [](FakeService& svc) { install_update_routes(svc); }},
      {"dm", [](FakeService& svc) { install_dm_routes(svc); }},
  };
  return profiles;
}

}  // namespace ornave::testing
