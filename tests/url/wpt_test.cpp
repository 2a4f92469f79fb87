// The URL Standard's own test data (web-platform-tests), read from the shared
// test-data folder beside the checkout. Absent folder: the tests skip.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/url/url.h"
#include "url/wpt_data.h"

namespace ornave::url {
namespace {

std::filesystem::path data_dir() { return ORNAVE_WPT_URL_DIR; }

std::optional<nlohmann::json> load(const char* name) { return testdata::load(data_dir(), name); }

std::string describe(const Url& u) {
  return u.href() + " {protocol " + u.protocol() + ", username " + u.username + ", password " + u.password + ", host " +
         u.host_and_port() + ", hostname " + u.host_name() + ", port " + u.port_string() + ", pathname " +
         u.pathname() + ", search " + u.search() + ", hash " + u.hash() + "}";
}

// Runs one case; returns an empty string when it passes, else what differed.
std::string run_case(const nlohmann::json& c) {
  const std::string input = c["input"];
  std::optional<Url> base;
  if (!c["base"].is_null()) {
    base = parse(c["base"].get<std::string>());
    if (!base) return "base does not parse";
  }
  auto u = parse(input, base ? &*base : nullptr);
  const bool want_failure = c.value("failure", false);
  if (want_failure) return u ? "parsed as " + describe(*u) : "";
  if (!u) return "failed, expected " + c["href"].get<std::string>();
  const std::pair<const char*, std::string> got[] = {{"href", u->href()},          {"protocol", u->protocol()},
                                                     {"username", u->username},    {"password", u->password},
                                                     {"host", u->host_and_port()}, {"hostname", u->host_name()},
                                                     {"port", u->port_string()},   {"pathname", u->pathname()},
                                                     {"search", u->search()},      {"hash", u->hash()}};
  for (const auto& [key, value] : got) {
    if (c[key].get<std::string>() != value)
      return std::string(key) + " is " + value + ", expected " + c[key].get<std::string>();
  }
  return "";
}

struct Tally {
  int run = 0, passed = 0, failures_expected = 0;
};

TEST(UrlTestData, AbsoluteUrlsAllPass) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "no test data at " << data_dir() << " (shared/testdata/wpt-url beside the checkout)";
  Tally t;
  for (const auto& c : *data) {
    if (!testdata::is_absolute_case(c)) continue;
    ++t.run;
    if (c.value("failure", false)) ++t.failures_expected;
    auto why = run_case(c);
    if (why.empty()) {
      ++t.passed;
    } else {
      ADD_FAILURE() << c["input"].dump() << ": " << why;
    }
  }
  std::cout << "[ urltestdata ] absolute cases: " << t.passed << "/" << t.run << " passed (" << t.failures_expected
            << " expected failures)\n";
  EXPECT_EQ(t.run, 373);
}

// Relative references are not used by the client; the parser still resolves
// them, and this keeps the count in view.
TEST(UrlTestData, RelativeReferences) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "no test data at " << data_dir();
  Tally t;
  for (const auto& c : *data) {
    if (!c.is_object() || testdata::is_absolute_case(c)) continue;
    const auto& base = c["base"];
    ++t.run;
    auto why = run_case(c);
    if (why.empty()) {
      ++t.passed;
    } else {
      ADD_FAILURE() << c["input"].dump() << " against " << base.dump() << ": " << why;
    }
  }
  std::cout << "[ urltestdata ] relative cases: " << t.passed << "/" << t.run << " passed\n";
}

// toascii.json checks the host's IDNA step through the parser, as the suite's
// own runner does: https://<input>/x must give <output> as its host, or fail.
TEST(UrlTestData, ToAsciiHostsAllPass) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "no test data at " << data_dir();
  Tally t;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    ++t.run;
    const std::string input = c["input"];
    auto u = parse("https://" + input + "/x");
    std::string why;
    if (c["output"].is_null()) {
      if (u) why = "parsed with host " + u->host_name();
    } else if (!u) {
      why = "failed, expected " + c["output"].get<std::string>();
    } else if (u->host_name() != c["output"].get<std::string>()) {
      why = "host is " + u->host_name() + ", expected " + c["output"].get<std::string>();
    } else if (u->pathname() != "/x") {
      why = "pathname is " + u->pathname();
    }
    if (why.empty()) {
      ++t.passed;
    } else {
      ADD_FAILURE() << c["input"].dump() << ": " << why;
    }
  }
  std::cout << "[ toascii ] " << t.passed << "/" << t.run << " passed\n";
}

}  // namespace
}  // namespace ornave::url
