// How the fake service's profiles compose: one answer per route, whatever
// the order they are named in.
#include "fake_service/scenario.h"

#include <gtest/gtest.h>

namespace ornave::testing {
namespace {

using nlohmann::json;

// Checks the order in which profiles are installed and which combinations are refused. The first
// test uses small made-up profiles that log their names as they are installed, so each case can
// compare both the error text and the order; the second runs the built-in profiles forwards and
// backwards and expects no conflict either way.
TEST(Profiles, ComposeOrAreRefusedAtStart) {
  std::vector<std::string> installed;
  // The returned installer runs later, so it copies the name and routes, while the log is shared
  // by reference.
  auto answering = [&installed](std::string name, std::vector<std::string> routes) {
    return [&installed, name, routes](FakeService& svc) {
      installed.push_back(name);
      for (const std::string& r : routes) svc.on("GET", r, [](const FakeRequest&) { return FakeResponse{}; });
    };
  };
  // Three profiles answer /me, but only "account" declares that it refines "base"; "other" clashes
  // with either of them.
  const std::vector<Profile> known = {
      {"base", answering("base", {"/me", "/a"})},
      {"account", answering("account", {"/me"}), {"base"}},
      {"other", answering("other", {"/me"})},
      {"apart", answering("apart", {"/b"})},
  };
  struct Case {
    json names;
    std::string error;
    // A conflict is found while installing, so refused cases still list every profile. In the case
    // "other", "account", "base", account waits for base, and base then meets other's /me, which
    // is the pair the error names. An unknown name is caught before anything is installed.
    std::vector<std::string> order;
  } cases[] = {
      {{"base", "apart"}, "", {"base", "apart"}},
      // The refining profile goes last whatever the order named, so its answer stands.
      {{"account", "base"}, "", {"base", "account"}},
      {{"base", "account"}, "", {"base", "account"}},
      {{"base", "other"}, R"(profiles "base" and "other" both answer GET /me)", {"base", "other"}},
      {{"other", "account", "base"},
       R"(profiles "other" and "base" both answer GET /me)",
       {"other", "base", "account"}},
      {{"nope"}, R"(unknown profile "nope")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.dump());
    installed.clear();
    FakeService svc;
    EXPECT_EQ(install_scenario(svc, {{"profiles", c.names}}, known), c.error);
    EXPECT_EQ(installed, c.order);
  }
}

TEST(Profiles, TheBuiltInOnesComposeInAnyOrder) {
  // An empty error in both directions shows that every route these profiles share is covered by a
  // refines entry, not by a lucky order.
  const json all = {"auth", "org", "org_live", "dm", "meetings", "update"};
  json reversed = json::array();
  for (auto it = all.rbegin(); it != all.rend(); ++it) reversed.push_back(*it);
  for (const json& names : {all, reversed}) {
    FakeService svc;
    EXPECT_EQ(install_scenario(svc, {{"profiles", names}}), "") << names.dump();
  }
}

}  // namespace
}  // namespace ornave::testing
