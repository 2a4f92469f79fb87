// Opens an address in the user's default browser, without waiting for it.
// The core knows only this interface; the platform layer implements it
// (platform/browser_launcher.h), and tests inject a fake that records the
// address.
#pragma once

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

}  // namespace ornave
