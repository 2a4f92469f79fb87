// The session commands as the table binds them, against the fake service.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "auth/auth_fixture.h"
#include "auth/commands.h"
#include "auth/held_store.h"
#include "platform/credential_store.h"

namespace ornave::testing {
namespace {

// Each test gets its own table and takes its calls through lookup, argument reading and the bound
// function, so a wrong name or argument list in a row shows up here as well as a wrong result.
class SessionCommands : public AuthFixture {
 protected:
  SessionCommands() { bind_auth_commands(table); }

  // Needs a row bound as `sync` or as `task`. The secret commands are bound as `later` and go
  // through SecretCommands::start instead.
  Result<Json> call(const std::string& name, const Json& args) {
    auto bound = table.lookup(name);
    if (!bound) return CommandError{"unbound"};
    auto read = read_arguments(bound->row->name, args, bound->row->args.data(), bound->row->args.size());
    // A bad argument ends the call before the command runs, so the fake service sees no request.
    if (!read) return std::move(read).error();
    if (bound->sync) return (*bound->sync)(*read, env);
    // The task runs on the runtime's io while the test thread waits for its result.
    return run((*bound->task)(std::move(read).value(), env));
  }

  CommandTable table;
};

TEST_F(SessionCommands, EveryNameIsBound) {
  for (const char* name : {"password_login", "google_login", "apple_login", "get_account", "get_worker_token",
                           "session_secret_get", "session_secret_set", "session_secret_delete"}) {
    EXPECT_TRUE(table.lookup(name)) << name;
  }
  // Equals the length of the list above, so a command bound in addition fails the test as surely
  // as a missing one.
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
  // The whole text is compared, which also fixes the key order and the null fields. The wsName is
  // that of ws-2, the active workspace, not of the first record.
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

  // Replaces the route for the rest of this test. A body that is not JSON is an error even with
  // status 200, unlike the refused token above.
  svc.on("GET", "/api/me", [](const FakeRequest&) { return FakeResponse::text(200, "<html></html>"); });
  EXPECT_EQ(call("get_account", {{"jwt", "jwt-kim"}}).error().text, "error decoding response body");
}

TEST_F(SessionCommands, WorkerTokenForTheWorkspace) {
  // The space, slash and accented letter show that the id travels in the JSON body as it is,
  // without the escaping an address would need.
  auto r = call("get_worker_token", {{"jwt", "jwt-kim"}, {"orgId", "ws 2/é"}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "wt-ws 2/é");
  auto req = svc.requests_to("/api/auth/worker-token").at(0);
  EXPECT_EQ(req.body, R"({"orgId":"ws 2/é"})");
  EXPECT_EQ(req.header("authorization"), "Bearer jwt-kim");

  // Here a refused token is an error with the service's own text, where get_account answers with
  // an empty profile.
  EXPECT_EQ(call("get_worker_token", {{"jwt", "nope"}, {"orgId", "w"}}).error().text, "unauthorized");
  // The body decides, not the status: a 500 that carries a token still succeeds.
  svc.on("POST", "/api/auth/worker-token", [](const FakeRequest&) {
    return FakeResponse::json(500, {{"token", "t500"}});
  });
  EXPECT_EQ(*call("get_worker_token", {{"jwt", "x"}, {"orgId", "w"}}), "t500");
  // Arguments are read jwt first.
  EXPECT_NE(call("get_worker_token", Json::object()).error().text.find("`jwt`"), std::string::npos);
}

// For commands that answer through a callback. HeldStore keeps a call until answer_one() lets it
// finish, so a test decides when each answer comes.
class SecretCommands : public SessionCommands {
 protected:
  SecretCommands() { env.credentials = &store; }

  // Starts a call; its answers are collected in `answers`, in the order they come.
  void start(const std::string& name, const Json& args = Json::object()) {
    auto bound = table.lookup(name);
    // A failed ASSERT leaves only this function, not the test that called it, and compiles only
    // because the function returns void.
    ASSERT_TRUE(bound && bound->later) << name;
    auto read = read_arguments(bound->row->name, args, bound->row->args.data(), bound->row->args.size());
    ASSERT_TRUE(read) << read.error().text;
    // Taken before the call, since the answer may come while the call is still running, as it does
    // without a credential store. The callback holds its own copy, so later calls do not change
    // it.
    const std::size_t index = started++;
    (*bound->later)(*read, env, [this, index](Result<Json> r) {
      // Values and errors share one string form; the "error: " prefix tells them apart, as a JSON
      // text cannot begin that way.
      answers.push_back({index, r ? to_compact(*r) : "error: " + r.error().text});
    });
  }

  HeldStore store;
  std::size_t started = 0;
  std::vector<std::pair<std::size_t, std::string>> answers;  // (call, answer)
};

// The page's calls reach the store one at a time, in the order made: a set
// then a get answers the set first and the get reads what it stored, and a
// refused value answers in its turn without touching the store.
TEST_F(SecretCommands, OneQueueInTheOrderOfTheCalls) {
  start("session_secret_set", {{"value", "first"}});
  start("session_secret_get");
  start("session_secret_set", {{"value", ""}});
  // One unit over the limit of 1280; each "a" is one UTF-16 code unit.
  start("session_secret_set", {{"value", std::string(1281, 'a')}});
  start("session_secret_delete");
  // Reading after the delete gives null rather than an error, and so does the second delete, which
  // finds nothing to remove.
  start("session_secret_get");
  start("session_secret_delete");
  EXPECT_TRUE(answers.empty());  // nothing answers before the store does
  // Runs until the store holds no call. Finishing one call lets the next one in the queue reach
  // the store, so a single pass over the calls made so far would not do.
  while (store.answer_one()) {
  }
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {0, "null"},
      {1, R"("first")"},
      {2, "error: keychain_write: empty value"},
      {3, "error: keychain_write: the secret is longer than 1280 UTF-16 code units"},
      {4, "null"},
      {5, "null"},
      {6, "null"}};
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(store.most_held, 1u);  // never two calls at the store at once
  EXPECT_TRUE(store.entries.empty());
}

// The kind of failure picks the prefix. An Operation error takes the prefix of its command (read,
// write or delete), while an Open error gives keychain_open whichever command met it.
TEST_F(SecretCommands, StoreFailuresUnderTheirPrefixes) {
  struct Case {
    StoreError error;
    const char* name;
    Json args;
    std::string text;
  };
  const Case cases[] = {
      {{StoreError::Operation, "the keyring is locked"},
       "session_secret_get",
       Json::object(),
       "error: keychain_read: the keyring is locked"},
      {{StoreError::Operation, "Timeout was reached"},
       "session_secret_set",
       {{"value", "v"}},
       "error: keychain_write: Timeout was reached"},
      {{StoreError::Operation, "denied"}, "session_secret_delete", Json::object(), "error: keychain_delete: denied"},
      {{StoreError::Open, "no service"}, "session_secret_get", Json::object(), "error: keychain_open: no service"},
      {{StoreError::Open, "no service"}, "session_secret_set", {{"value", "v"}}, "error: keychain_open: no service"},
  };
  for (const Case& c : cases) {
    // `started` is not reset, so the call numbers keep rising from row to row; that is why only
    // the text of the answer is compared.
    answers.clear();
    store.fail = c.error;
    start(c.name, c.args);
    ASSERT_TRUE(store.answer_one()) << c.text;
    ASSERT_EQ(answers.size(), 1u) << c.text;
    EXPECT_EQ(answers[0].second, c.text);
  }
  env.credentials = nullptr;
  answers.clear();
  // Without a store the answer is there as soon as start() returns, with no answer_one() in
  // between.
  start("session_secret_get");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].second, "error: keychain_open: no credential store");
}

}  // namespace
}  // namespace ornave::testing
