// The URL Standard's own test data (web-platform-tests), read from the shared
// test-data folder beside the checkout. Absent folder: the tests skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lib/url/url.h"

namespace ornave::url {
namespace {

std::filesystem::path data_dir() { return ORNAVE_WPT_URL_DIR; }

// The files write lone UTF-16 surrogates as \uD800 escapes, which a browser
// turns into U+FFFD when the string becomes a URL. nlohmann refuses them, so
// they become \uFFFD before parsing.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](std::size_t i, bool high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    char a = static_cast<char>(std::tolower(text[i + 2])), b = static_cast<char>(std::tolower(text[i + 3]));
    return a == 'd' && (high ? (b >= '8' && b <= '9') || b == 'a' || b == 'b' : b >= 'c' && b <= 'f');
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.append(text, i, 2);
      i += 2;
    } else if (surrogate_at(i, true) && surrogate_at(i + 6, false)) {
      out.append(text, i, 12);
      i += 12;
    } else if (surrogate_at(i, true) || surrogate_at(i, false)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::optional<nlohmann::json> load(const char* name) {
  std::ifstream in(data_dir() / name);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

std::string describe(const Url& u) {
  return u.href() + " {protocol " + u.protocol() + ", username " + u.username + ", password " + u.password +
         ", host " + u.host_and_port() + ", hostname " + u.host_name() + ", port " + u.port_string() +
         ", pathname " + u.pathname() + ", search " + u.search() + ", hash " + u.hash() + "}";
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
  const std::pair<const char*, std::string> got[] = {
      {"href", u->href()},          {"protocol", u->protocol()},  {"username", u->username},
      {"password", u->password},    {"host", u->host_and_port()}, {"hostname", u->host_name()},
      {"port", u->port_string()},   {"pathname", u->pathname()},  {"search", u->search()},
      {"hash", u->hash()}};
  for (const auto& [key, value] : got) {
    if (c[key].get<std::string>() != value) return std::string(key) + " is " + value + ", expected " + c[key].get<std::string>();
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
    if (!c.is_object()) continue;
    const auto& base = c["base"];
    if (!base.is_null() && base != "about:blank") continue;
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
    if (!c.is_object()) continue;
    const auto& base = c["base"];
    if (base.is_null() || base == "about:blank") continue;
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
