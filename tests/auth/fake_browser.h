// A stand-in for the system browser in sign-in tests. open() records the
// address and, like a browser, goes on by itself: a script playing the
// provider (or the service's sign-in pages) turns the address into the
// loopback redirect, which the browser then requests over plain HTTP with its
// Accept-Language, keeping the answer for the test to inspect.
//
//   FakeBrowser browser(google_provider(*book));
//   env.launcher = &browser;
//   ... google_login ...
//   auto visit = browser.last_visit();   // the "Signed in" page
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/routes_auth.h"
#include "lib/browser_launcher.h"

namespace ornave::testing {

struct Visit {
  int status = 0;    // 0 when the connection failed
  std::string head;  // status line and headers as received
  std::string body;
};

// GET over plain HTTP on loopback; the target is sent exactly as given.
Visit http_get(unsigned short port, const std::string& target, const std::vector<std::string>& headers = {});
// True when something accepts connections on the port.
bool port_open(unsigned short port);

class FakeBrowser : public BrowserLauncher {
 public:
  // Returns the loopback address to visit ("http://127.0.0.1:P/…"), or
  // nullopt for a user who never finishes.
  using Script = std::function<std::optional<std::string>(const std::string& address)>;

  explicit FakeBrowser(Script script, std::string accept_language = "ko-KR,ko;q=0.9,en;q=0.8");
  ~FakeBrowser() override;

  Status open(const std::string& url) override;

  // When set, open() fails with this text.
  std::optional<std::string> fail_with;
  // When set, open() runs it first, on the opening thread.
  std::function<void()> on_open;

  std::vector<std::string> opened() const;
  // Blocks until open() has been called `n` times in all.
  bool wait_opened(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Blocks until a visit has been made, and gives the latest.
  std::optional<Visit> wait_visit(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  Script script_;
  std::string lang_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> opened_;
  std::vector<Visit> visits_;
  std::vector<std::thread> threads_;
};

// The provider of the browser sign-in: it reads redirect_uri, state and
// code_challenge from the authorisation address, issues a code for that
// challenge, and redirects with state and code (the code's "/" escaped, its
// "+" left as it is).
FakeBrowser::Script google_provider(AuthBook& book);
// The service's one-time-token pages: redirect to the port with a new token.
FakeBrowser::Script apple_provider(AuthBook& book);

// The loopback port of a redirect address.
unsigned short port_of(const std::string& loopback_url);
// The target (path and query) of an http:// address.
std::string target_of(const std::string& url);

}  // namespace ornave::testing
