// The collaborators that command bodies receive. The host fills one CommandEnv
// at start-up; tests fill only what the command under test uses (HTTP origin on
// loopback, a fake launcher, a fake dialog, a fixed clock...).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "config/settings.h"
#include "lib/net/time_limits.h"

namespace asio {
class io_context;
}

namespace ornave {

class TaskRuntime;
class HostHandle;
class CredentialStore;  // platform/credential_store.h
class BrowserLauncher;  // lib/browser_launcher.h
class SaveDialog;       // platform/save_dialog.h
struct RecState;        // lib/rec_state.h
struct MediaAuth;       // lib/media_auth.h

namespace net {
struct ClientOptions;  // lib/net/http.h
}

struct CommandEnv {
  // The service's HTTPS origin without a trailing slash.
  std::string service_base_url;
  // Extra CA bundle for test builds; empty means the system's trust anchors.
  std::string ca_file;
  // Connect and idle limits of the service requests; tests shorten them.
  net::TimeLimits net_limits;
  // The update manifest's full HTTPS address and the minisign public key that
  // update packages must be signed with; the compiled-in settings unless a
  // test points them at its own service and key.
  std::string update_manifest_url{settings::kUpdateManifestUrl};
  std::string update_public_key{settings::kUpdatePublicKey};

  TaskRuntime* runtime = nullptr;
  HostHandle* host = nullptr;
  CredentialStore* credentials = nullptr;
  BrowserLauncher* launcher = nullptr;
  SaveDialog* save_dialog = nullptr;
  RecState* rec_state = nullptr;
  MediaAuth* media_auth = nullptr;

  // Monotonic clock for time limits (sign-in waits); tests move it by hand.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace ornave
