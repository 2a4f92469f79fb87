// The desktop's browser launcher: the platform side of lib/browser_launcher.h.
#pragma once

#include <memory>

#include "lib/browser_launcher.h"

namespace ornave {

// The desktop's default handler for the address's scheme
// (x-scheme-handler/https in the user's mimeapps.list), started through GIO.
// Safe to call from any thread.
std::unique_ptr<BrowserLauncher> make_desktop_browser_launcher();

}  // namespace ornave
