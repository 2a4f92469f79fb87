// The built-in profiles of the standalone fake service: one line per endpoint
// family (each family lives in its own routes_<family> files).
#include "fake_service/routes_meetings.h"
#include "fake_service/scenario.h"

namespace ornave::testing {

const std::vector<Profile>& builtin_profiles() {
  static const std::vector<Profile> profiles = {
      {"meetings", [](FakeService& svc) { install_meetings_routes(svc); }},
  };
  return profiles;
}

}  // namespace ornave::testing
