// Opens an address in the user's default browser, without waiting for it.
// The desktop implementation uses the desktop's default handler; tests inject
// a fake that records the address.
#pragma once

#include <memory>
#include <string>

#include "lib/result.h"

namespace ornave {

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Starts the browser on `url`. A start failure comes back as the system's
  // text, which callers pass on as their command error.
  virtual Status open(const std::string& url) = 0;
};

// The desktop's default handler for the address's scheme
// (x-scheme-handler/https in the user's mimeapps.list), started through GIO.
// Safe to call from any thread.
std::unique_ptr<BrowserLauncher> make_desktop_browser_launcher();

}  // namespace ornave
