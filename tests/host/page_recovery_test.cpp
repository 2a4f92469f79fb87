#include "host/page_recovery.h"

#include <gtest/gtest.h>

namespace ornave::host {
namespace {

using Action = PageRecovery::Action;
using std::chrono::seconds;

// Each row: seconds since the first end at which the web process ends, and
// what the window does each time.
TEST(PageRecovery, ASecondEndWithinTheWindowShowsTheErrorPageOtherwiseThePageReloads) {
  struct Case {
    const char* name;
    std::vector<int> at;
    std::vector<Action> expected;
  };
  const Case cases[] = {
      {"one end", {0}, {Action::Reload}},
      {"two quick ends", {0, 1}, {Action::Reload, Action::ShowError}},
      {"the second just inside the window", {0, 29}, {Action::Reload, Action::ShowError}},
      {"the second at the window's end", {0, 30}, {Action::Reload, Action::Reload}},
      {"ends far apart", {0, 60, 120}, {Action::Reload, Action::Reload, Action::Reload}},
      // The user's reload from the error page ends soon again: the error page
      // again, never a loop of reloads.
      {"ending on after the error page",
       {0, 5, 10, 15},
       {Action::Reload, Action::ShowError, Action::ShowError, Action::ShowError}},
      {"quiet after the error page", {0, 5, 100}, {Action::Reload, Action::ShowError, Action::Reload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point now{};
    PageRecovery r([&] { return now; });
    const auto start = now + seconds(1000);
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      now = start + seconds(c.at[i]);
      EXPECT_EQ(r.on_termination(), c.expected[i]) << "end " << i << " at " << c.at[i] << " s";
    }
  }
}

}  // namespace
}  // namespace ornave::host
