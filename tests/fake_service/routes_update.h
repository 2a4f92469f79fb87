// The update site on a FakeService: the manifest and one package, both
// replaceable between requests, with the service's faults (a dropped
// connection mid-body, a slow answer) available for either.
//
//   FakeService svc;
//   UpdateSite site(svc);
//   site.set_package(bytes);
//   site.set_manifest_json({{"version", "0.1.80"}, {"linux", site.package_url()}, ...});
//   env.update_manifest_url = site.manifest_url();
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_service/fake_service.h"

namespace ornave::testing {

class UpdateSite {
 public:
  static constexpr const char* kManifestPath = "/desktop/portable-latest.json";
  static constexpr const char* kPackagePath = "/desktop/tidewren-linux-x86_64";

  explicit UpdateSite(FakeService& svc);

  std::string manifest_url() const;
  std::string package_url() const;

  void set_manifest(FakeResponse response);
  void set_manifest_json(const nlohmann::json& body, int status = 200);
  void set_package(std::string bytes, FakeResponse::Fault fault = FakeResponse::Fault::None,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Any answer in the package's place (another framing, status or header).
  void set_package_response(FakeResponse response);

  // Requests of each route received so far.
  int manifest_requests() const;
  int package_requests() const;

 private:
  struct State;
  FakeService& svc_;
  std::shared_ptr<State> state_;
};

// The "update" profile of the standalone fake service: a manifest that
// offers version kOfferedVersion, whose package is too small to pass the
// package checks, so an install is attempted, downloads and is refused
// before anything on disk changes.
inline constexpr const char* kOfferedVersion = "99.0.0";
void install_update_routes(FakeService& svc);

}  // namespace ornave::testing
