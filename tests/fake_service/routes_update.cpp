/*
 * Serves an update manifest and a package from two fixed paths. UpdateSite registers its handlers
 * once, in the constructor; afterwards the setters only swap the stored responses, and the
 * handlers copy them out and count requests, all under one mutex. install_update_routes is a
 * separate, stateless pair of answers on the same two paths, so on one service whichever is
 * installed later stands.
 */
#include "fake_service/routes_update.h"

#include <mutex>

namespace ornave::testing {

// Shared by the site and its two handlers, so it lives until the last of them is gone. Until a
// setter runs, both paths answer 404.
struct UpdateSite::State {
  mutable std::mutex m;
  FakeResponse manifest = FakeResponse::text(404, "");
  FakeResponse package = FakeResponse::text(404, "");
  int manifest_requests = 0;
  int package_requests = 0;
};

UpdateSite::UpdateSite(FakeService& svc) : svc_(svc), state_(std::make_shared<State>()) {
  // Captures the shared state rather than this, so the handler still works after the UpdateSite
  // has been destroyed.
  svc_.on("GET", kManifestPath, [state = state_](const FakeRequest&) {
    std::lock_guard lock(state->m);
    ++state->manifest_requests;
    // The response is copied before the lock is released, so a setter on another thread cannot
    // change it halfway.
    return state->manifest;
  });
  svc_.on("GET", kPackagePath, [state = state_](const FakeRequest&) {
    std::lock_guard lock(state->m);
    ++state->package_requests;
    return state->package;
  });
}

// Reads the service through a reference, so the service must outlive the site.
std::string UpdateSite::manifest_url() const { return svc_.base_url() + kManifestPath; }
std::string UpdateSite::package_url() const { return svc_.base_url() + kPackagePath; }

void UpdateSite::set_manifest(FakeResponse response) {
  std::lock_guard lock(state_->m);
  state_->manifest = std::move(response);
}

void UpdateSite::set_manifest_json(const nlohmann::json& body, int status) {
  set_manifest(FakeResponse::json(status, body));
}

// Always status 200; the fault and delay travel inside the stored response and hold for every
// request until the package is set again.
void UpdateSite::set_package(std::string bytes, FakeResponse::Fault fault, std::chrono::milliseconds delay) {
  FakeResponse r = FakeResponse::text(200, std::move(bytes), "application/octet-stream");
  r.fault = fault;
  r.delay = delay;
  set_package_response(std::move(r));
}

void UpdateSite::set_package_response(FakeResponse response) {
  std::lock_guard lock(state_->m);
  state_->package = std::move(response);
}

// Counts since construction; replacing the manifest does not reset it.
int UpdateSite::manifest_requests() const {
  std::lock_guard lock(state_->m);
  return state_->manifest_requests;
}

int UpdateSite::package_requests() const {
  std::lock_guard lock(state_->m);
  return state_->package_requests;
}

// The reference to svc is used at each request, not only during this call.
void install_update_routes(FakeService& svc) {
  // The package address names the port, known only once the service listens.
  svc.on("GET", UpdateSite::kManifestPath, [&svc](const FakeRequest&) {
    return FakeResponse::json(200, {{"version", kOfferedVersion},
                                    {"url", "w"},
                                    {"sha256", "ws"},
                                    {"signature", "wg"},
                                    {"linux", svc.base_url() + UpdateSite::kPackagePath},
                                    {"linuxSha256", "00"},
                                    {"linuxSignature", "AAAA"}});
  });
  svc.on("GET", UpdateSite::kPackagePath,
         [](const FakeRequest&) { return FakeResponse::text(200, "tiny", "application/octet-stream"); });
}

}  // namespace ornave::testing
