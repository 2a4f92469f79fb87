// BrowserLauncher on the Linux desktop: GIO looks up the default handler of
// the address's scheme and spawns it with the address as one argument (no
// shell in between). GLib reaps the child itself; nothing waits for the
// browser.
#include <gio/gio.h>

#include "platform/browser_launcher.h"

namespace ornave {
namespace {

class GioBrowserLauncher final : public BrowserLauncher {
 public:
  Status open(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Unit{};
    std::string text = error && error->message ? error->message : "the default browser could not be started";
    g_clear_error(&error);
    return fail(std::move(text));
  }
};

}  // namespace

std::unique_ptr<BrowserLauncher> make_desktop_browser_launcher() { return std::make_unique<GioBrowserLauncher>(); }

}  // namespace ornave
