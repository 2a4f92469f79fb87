// The session commands as the table binds them, against the fake service.
#include <gtest/gtest.h>

#include "auth/auth_fixture.h"
#include "auth/commands.h"

namespace ornave::testing {
namespace {

class SessionCommands : public AuthFixture {
 protected:
  SessionCommands() { bind_auth_commands(table); }

  Result<Json> call(const std::string& name, const Json& args) {
    auto bound = table.lookup(name);
    if (!bound) return CommandError{"unbound"};
    auto read = read_arguments(bound->row->name, args, bound->row->args.data(), bound->row->args.size());
    if (!read) return std::move(read).error();
    if (bound->sync) return (*bound->sync)(*read, env);
    return run((*bound->task)(std::move(read).value(), env));
  }

  CommandTable table;
};

TEST_F(SessionCommands, EveryNameIsBound) {
  for (const char* name : {"password_login", "google_login", "apple_login", "get_account", "get_worker_token",
                           "session_secret_get", "session_secret_set", "session_secret_delete"}) {
    EXPECT_TRUE(table.lookup(name)) << name;
  }
  EXPECT_EQ(table.bound_count(), 8u);
}

TEST_F(SessionCommands, PasswordLoginThroughTheTable) {
  auto r = call("password_login", {{"email", "kim@example.com"}, {"password", "pw 1234"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["wsName"], "Lighthouse");
  EXPECT_FALSE(call("password_login", {{"email", "kim@example.com"}}));
  EXPECT_TRUE(svc.requests().size() == 2);  // the second call was refused before any request
}

TEST_F(SessionCommands, GetAccountReadsTheProfile) {
  auto r = call("get_account", {{"jwt", "jwt-kim"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(
      to_compact(*r),
      R"({"activeWorkspaceId":"ws-2","email":"kim@example.com","name":"김민지","settings":{"autoApprove":false,"autonomous":true},)"
      R"("workspaces":[{"agentStatus":"none","department":null,"id":"ws-1","locale":null,"name":"Harbour","plan":"team","planStatus":"none","role":"member"},)"
      R"({"agentStatus":"none","department":null,"id":"ws-2","locale":"ko","name":"Lighthouse","plan":"pro","planStatus":"none","role":"owner"}],)"
      R"("wsName":"Lighthouse"})");
  EXPECT_EQ(svc.requests().back().target, "/api/me");
  EXPECT_EQ(svc.requests().back().header("authorization"), "Bearer jwt-kim");

  // A refused token is no failure: an empty profile.
  r = call("get_account", {{"jwt", "expired"}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["wsName"], "ORNAVE");

  svc.on("GET", "/api/me", [](const FakeRequest&) { return FakeResponse::text(200, "<html></html>"); });
  EXPECT_EQ(call("get_account", {{"jwt", "jwt-kim"}}).error().text, "error decoding response body");
}

TEST_F(SessionCommands, WorkerTokenForTheWorkspace) {
  auto r = call("get_worker_token", {{"jwt", "jwt-kim"}, {"orgId", "ws 2/é"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "wt-ws 2/é");
  auto req = svc.requests_to("/api/auth/worker-token").at(0);
  EXPECT_EQ(req.body, R"({"orgId":"ws 2/é"})");
  EXPECT_EQ(req.header("authorization"), "Bearer jwt-kim");

  EXPECT_EQ(call("get_worker_token", {{"jwt", "nope"}, {"orgId", "w"}}).error().text, "unauthorized");
  svc.on("POST", "/api/auth/worker-token", [](const FakeRequest&) {
    return FakeResponse::json(500, {{"token", "t500"}});
  });
  EXPECT_EQ(*call("get_worker_token", {{"jwt", "x"}, {"orgId", "w"}}), "t500");
  // Arguments are read jwt first.
  EXPECT_NE(call("get_worker_token", Json::object()).error().text.find("`jwt`"), std::string::npos);
}

}  // namespace
}  // namespace ornave::testing
