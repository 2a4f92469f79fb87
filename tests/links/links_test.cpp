// open_external and the allow-list, with a launcher that records what it is
// given. The real desktop launcher is covered by launcher_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "config/settings.h"
#include "lib/command_env.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "lib/open_external.h"
#include "lib/runtime.h"
#include "platform/browser_launcher.h"

namespace ornave {
namespace {

class RecordingLauncher : public BrowserLauncher {
 public:
  Status open(const std::string& url) override {
    opened.push_back(url);
    if (failure) return fail(*failure);
    return Unit{};
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

TEST(AllowedHosts, FirstIsTheServiceHostThenTheEightSettings) {
  const auto& hosts = allowed_hosts();
  // The host name of the service origin "https://host[:port]".
  ASSERT_FALSE(hosts[0].empty());
  const std::string origin(settings::kServiceBaseUrl), prefix = "https://" + hosts[0];
  EXPECT_TRUE(origin == prefix || origin.starts_with(prefix + ":")) << origin;
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(hosts[i + 1], settings::kExternalHosts[i]);
  for (const auto& h : hosts) {
    EXPECT_FALSE(h.empty());
    EXPECT_EQ(h.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ:/ "), std::string::npos) << h;
    EXPECT_NE(h.back(), '.') << h;
  }
}

TEST(AllowedHosts, EntryOrBelowItExactly) {
  const struct {
    const char* host;
    bool admitted;
  } cases[] = {
      {"github.com", true},
      {"docs.github.com", true},
      {"a.b.github.com", true},
      {"api.ornave.app", true},
      {"eu.api.ornave.app", true},
      {"ornave.app", false},           // above the service's host
      {"evilgithub.com", false},       // letters glued to the entry
      {"github.com.evil.net", false},  // entry as first labels of another domain
      {"github.com.", false},          // trailing dot is not removed
      {".github.com", true},           // "." + entry at its end
      {"GitHub.com", false},           // case-sensitive: the parser lower-cases first
      {" github.com", false},
      {"com", false},
      {"", false},
      {"127.0.0.1", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_host(c.host), c.admitted) << c.host;
}

TEST(OpenExternal, ChecksInOrderAndOpensTheNormalisedAddress) {
  const struct {
    const char* url;
    const char* error;   // nullptr: opens
    const char* opened;  // what the browser is given
  } cases[] = {
      {"https://github.com/", nullptr, "https://github.com/"},
      {"https://docs.github.com/en/apps", nullptr, "https://docs.github.com/en/apps"},
      {"HTTPS://Docs.GitHub.com:8443/a b?q=\"x\"#top", nullptr, "https://docs.github.com:8443/a%20b?q=%22x%22#top"},
      {"https://GITHUB.com:443/x", nullptr, "https://github.com/x"},
      {"https://@github.com/", nullptr, "https://github.com/"},  // empty user information is dropped
      {"https://g\xC3\xAEthub.com/", "external_url_host_forbidden", nullptr},
      {"github.com/path", "external_url_invalid", nullptr},
      {"", "external_url_invalid", nullptr},
      {"https://exa mple.com/", "external_url_invalid", nullptr},
      {"http://github.com/", "external_url_https_required", nullptr},
      {"javascript:alert(1)", "external_url_https_required", nullptr},
      {"file:///etc/passwd", "external_url_https_required", nullptr},
      {"mailto:a@github.com", "external_url_https_required", nullptr},
      // scheme is checked before credentials, credentials before the host
      {"http://u:p@evil.net/", "external_url_https_required", nullptr},
      {"https://user:pass@github.com/", "external_url_credentials_forbidden", nullptr},
      {"https://:pass@github.com/", "external_url_credentials_forbidden", nullptr},
      {"https://user@github.com/", "external_url_credentials_forbidden", nullptr},
      {"https://u:p@evil.net/", "external_url_credentials_forbidden", nullptr},
      {"https://evilgithub.com/", "external_url_host_forbidden", nullptr},
      {"https://github.com.evil.net/", "external_url_host_forbidden", nullptr},
      {"https://github.com./", "external_url_host_forbidden", nullptr},
      {"https://140.82.112.3/", "external_url_host_forbidden", nullptr},
      {"https://0x8c.0x52.0x70.3/", "external_url_host_forbidden", nullptr},
      {"https://[2606:50c0::1]/", "external_url_host_forbidden", nullptr},
      {"https://github.com@evil.net/", "external_url_credentials_forbidden", nullptr},
  };
  for (const auto& c : cases) {
    RecordingLauncher launcher;
    auto r = open_external(c.url, &launcher);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error().text, c.error) << c.url;
      EXPECT_TRUE(launcher.opened.empty()) << c.url;  // a refused address never reaches the launcher
    } else {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().text;
      EXPECT_EQ(r.value(), Json(nullptr));
      EXPECT_EQ(launcher.opened, std::vector<std::string>{c.opened}) << c.url;
    }
  }
}

TEST(OpenExternal, LaunchFailureTextIsTheError) {
  RecordingLauncher launcher;
  launcher.failure = "Failed to execute child process \xE2\x80\x9Cxdg-open\xE2\x80\x9D (No such file or directory)";
  auto r = open_external("https://slack.com/apps", &launcher);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, *launcher.failure);
  EXPECT_EQ(launcher.opened.size(), 1u);
}

// Through the dispatcher: a UI row, settled before dispatch() returns, and a
// missing or non-string url is the argument error with nothing opened.
TEST(OpenExternal, DispatchedOnTheUiThread) {
  CommandTable table;
  bind_link_commands(table);
  RecordingLauncher launcher;
  TaskRuntime runtime(1, 1);
  CommandEnv env;
  env.launcher = &launcher;
  env.runtime = &runtime;
  Dispatcher d(table, env, runtime, [](std::function<void()> f) { f(); });

  std::vector<Result<Json>> settled;
  auto respond = [&](Result<Json> r) { settled.push_back(std::move(r)); };
  ASSERT_TRUE(d.dispatch("open_external", Json{{"url", "https://support.atlassian.com/jira/"}}, respond));
  ASSERT_TRUE(d.dispatch("open_external", Json::object(), respond));
  ASSERT_TRUE(d.dispatch("open_external", Json{{"url", 5}}, respond));
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_TRUE(settled[0].ok());
  EXPECT_FALSE(settled[1].ok());
  EXPECT_NE(settled[1].error().text.find("url"), std::string::npos) << settled[1].error().text;
  EXPECT_FALSE(settled[2].ok());
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"https://support.atlassian.com/jira/"});
}

TEST(OpenInBrowser, WithoutALauncherFailsInsteadOfCrashing) {
  auto r = open_in_browser(nullptr, "https://github.com/");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().text.empty());
}

}  // namespace
}  // namespace ornave
