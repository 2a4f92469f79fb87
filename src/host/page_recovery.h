// What the window does when its web process ends (a crash, an out-of-memory
// kill): the own page is loaded again, and the session comes back from the
// credential store as at start-up. A page that ends again soon after would
// only loop, so the second end within the window shows a plain error page
// instead, and the next try is the user's.
//
//   PageRecovery r;                                  // or PageRecovery(fake_now)
//   if (r.on_termination() == PageRecovery::Action::Reload) load the page;
//   else show recovery_error_page(page_address("index.html"));
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace ornave::host {

class PageRecovery {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Action { Reload, ShowError };

  // This many ends within the window (kWindow unless a test build sets
  // another) show the error page.
  static constexpr int kEndsBeforeError = 2;
  static constexpr std::chrono::seconds kWindow{30};

  explicit PageRecovery(
      Clock now = [] { return std::chrono::steady_clock::now(); }, std::chrono::seconds window = kWindow);

  // One end of the web process, at the clock's present time.
  Action on_termination();

 private:
  Clock now_;
  std::chrono::seconds window_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

// The error page: one sentence and a button that loads `page` again. It runs
// no script, so it shows even where scripts cannot run.
std::string recovery_error_page(std::string_view page);

}  // namespace ornave::host
