// The account readings: the workspace a sign-in lands in, the account
// profile's records, and the worker token's precedence.
#include <gtest/gtest.h>

#include "auth/account.h"

namespace ornave::auth {
namespace {

Json j(const char* text) { return Json::parse(text); }

// The id and the name fall back separately. A string activeWorkspaceId is kept even when it is
// empty or matches no record; any other type gives way to the first record's id. The name comes
// from the first record with the resulting id, else from the first record of the list, else it is
// "ORNAVE".
TEST(ActiveWorkspace, LookupAfterSignIn) {
  struct Case {
    const char* me;
    std::string org_id, ws_name;
  };
  // In the fifth row the first record has no id, so the id becomes ""; the name lookup then
  // matches the second record, whose id is "", and "Empty id" wins over "First". A name that is
  // missing or not a string gives "ORNAVE", but an empty string is kept.
  const Case cases[] = {
      {R"({"activeWorkspaceId":"b","workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})", "b", "B"},
      {R"({"activeWorkspaceId":"zz","workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})", "zz", "A"},
      {R"({"workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})", "a", "A"},
      {R"({"workspaces":[{"id":7,"name":"Seven"}]})", "", "Seven"},
      {R"({"workspaces":[{"name":"First"},{"id":"","name":"Empty id"}]})", "", "Empty id"},
      {R"({"activeWorkspaceId":"","workspaces":[{"id":"a","name":"A"}]})", "", "A"},
      {R"({"activeWorkspaceId":5,"workspaces":[{"id":"a","name":"A"}]})", "a", "A"},
      {R"({"activeWorkspaceId":null,"workspaces":[{"id":"a","name":"A"}]})", "a", "A"},
      {R"({"activeWorkspaceId":"a","workspaces":[{"id":"a"}]})", "a", "ORNAVE"},
      {R"({"activeWorkspaceId":"a","workspaces":[{"id":"a","name":3}]})", "a", "ORNAVE"},
      {R"({"activeWorkspaceId":"a","workspaces":[{"id":"a","name":""}]})", "a", ""},
      {R"({"activeWorkspaceId":"d","workspaces":[{"id":"d","name":"first"},{"id":"d","name":"second"}]})", "d",
       "first"},
      {R"({"activeWorkspaceId":"a","workspaces":{}})", "a", "ORNAVE"},
      {R"({"workspaces":[]})", "", "ORNAVE"},
      {R"({"error":"unauthorized"})", "", "ORNAVE"},
      {R"([1,2])", "", "ORNAVE"},
  };
  for (const Case& c : cases) {
    ActiveWorkspace ws = active_workspace(j(c.me));
    EXPECT_EQ(ws.org_id, c.org_id) << c.me;
    EXPECT_EQ(ws.ws_name, c.ws_name) << c.me;
  }
}

// Seven elements go in and five records come out: the bare string is dropped, and so is the
// element with an empty id. That empty id is a string, so it is not replaced by org_id "o3". The
// indexes below therefore count the records kept, not the input positions.
TEST(AccountProfile, RecordFieldsTheirSourcesAndDefaults) {
  Json p = account_profile(j(R"({
    "user": {"email": "e@x", "name": 5},
    "workspaces": [
      {"org_id": "o1", "org_name": "Org One"},
      {"id": 3, "org_id": "o2", "name": "", "org_name": "ignored"},
      {"id": "", "org_id": "o3"},
      {"id": "w4", "plan_status": "active", "agent_status": "ready", "department": 9, "locale": ""},
      {"id": "w5", "planStatus": "trial", "plan_status": "x", "plan": null, "department": "Design", "locale": "ja"},
      "not an object",
      {"id": "w6", "name": null}
    ]})"));
  EXPECT_EQ(p["email"], "e@x");
  EXPECT_EQ(p["name"], "");
  const Json& ws = p["workspaces"];
  ASSERT_EQ(ws.size(), 5u);
  // A record with nothing but org_id and org_name shows the default of every other field.
  EXPECT_EQ(
      ws[0],
      j(R"({"agentStatus":"none","department":null,"id":"o1","locale":null,"name":"Org One","plan":"free","planStatus":"none","role":"member"})"));
  // The id 3 is not a string, so org_id stands in; the empty name is one, so it hides org_name.
  EXPECT_EQ(ws[1]["id"], "o2");
  EXPECT_EQ(ws[1]["name"], "");
  // A department of the wrong type turns into null, while an empty locale is kept as it is. The
  // snake_case status names are read too.
  EXPECT_EQ(
      ws[2],
      j(R"({"agentStatus":"ready","department":null,"id":"w4","locale":"","name":"워크스페이스","plan":"free","planStatus":"active","role":"member"})"));
  // With both spellings present, planStatus wins over plan_status.
  EXPECT_EQ(ws[3]["planStatus"], "trial");
  EXPECT_EQ(ws[3]["department"], "Design");
  EXPECT_EQ(ws[3]["locale"], "ja");
  EXPECT_EQ(ws[4]["name"], "워크스페이스");
  // No activeWorkspaceId: the first record's id, and its name.
  EXPECT_EQ(p["activeWorkspaceId"], "o1");
  EXPECT_EQ(p["wsName"], "Org One");
  EXPECT_EQ(p["settings"], nullptr);
  // Keys come out in byte order.
  EXPECT_EQ(to_compact(p).substr(0, 22), "{\"activeWorkspaceId\":\"");
}

// A record's role is matched without regard to case but not trimmed, and anything other than owner
// or admin becomes member. The account-level "active" role can then raise the active workspace's
// record, but only from member: an admin stays admin even when "active" says owner.
TEST(AccountProfile, RoleNormalisationAndRaising) {
  struct Case {
    const char* element;  // the workspace "a"
    const char* active;   // account-level "active" object
    const char* active_id;
    std::string role;
  };
  // A role of the wrong type moves on to member_role, as the 5 does, while an empty role ends the
  // search and gives member. The "active" role is compared exactly, so "Owner" raises nothing
  // there although "OWNER" counts in a record.
  const Case cases[] = {
      {R"({"id":"a","role":"OWNER"})", "null", "\"a\"", "owner"},
      {R"({"id":"a","role":"Admin"})", "null", "\"a\"", "admin"},
      {R"({"id":"a","role":"owner "})", "null", "\"a\"", "member"},
      {R"({"id":"a","role":"viewer"})", "null", "\"a\"", "member"},
      {R"({"id":"a","role":5,"member_role":"admin"})", "null", "\"a\"", "admin"},
      {R"({"id":"a","role":"","member_role":"admin"})", "null", "\"a\"", "member"},
      {R"({"id":"a","org_role":"owner"})", "null", "\"a\"", "owner"},
      {R"({"id":"a","role":"member"})", R"({"role":"owner"})", "\"a\"", "owner"},
      {R"({"id":"a"})", R"({"role":"admin"})", "\"a\"", "admin"},
      {R"({"id":"a","role":"admin"})", R"({"role":"owner"})", "\"a\"", "admin"},
      {R"({"id":"a"})", R"({"role":"Owner"})", "\"a\"", "member"},
      {R"({"id":"a"})", R"({"role":"owner"})", "\"b\"", "member"},
      {R"({"id":"a"})", R"({"role":"owner"})", "\"\"", "member"},
      {R"({"id":"a"})", R"("owner")", "\"a\"", "member"},
  };
  for (const Case& c : cases) {
    // `active` and `active_id` are pasted in as raw JSON, which is why the ids in the table carry
    // their own quotes and "null" stands for no object.
    std::string me = std::string(R"({"workspaces":[)") + c.element + R"(],"active":)" + c.active +
                     R"(,"activeWorkspaceId":)" + c.active_id + "}";
    Json p = account_profile(j(me.c_str()));
    EXPECT_EQ(p["workspaces"][0]["role"], c.role) << me;
  }
}

// Unlike active_workspace, which keeps an empty activeWorkspaceId, the profile treats it as absent
// and takes the first record's id.
TEST(AccountProfile, ActiveIdAndName) {
  Json p = account_profile(j(
      R"({"activeWorkspaceId":"","workspaces":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"active":{"role":"owner"}})"));
  EXPECT_EQ(p["activeWorkspaceId"], "a");
  EXPECT_EQ(p["wsName"], "A");
  EXPECT_EQ(p["workspaces"][0]["role"], "member");  // nothing raised without a usable active id

  p = account_profile(j(R"({"activeWorkspaceId":"zz","workspaces":[{"id":"a","name":"A"}]})"));
  EXPECT_EQ(p["activeWorkspaceId"], "zz");
  EXPECT_EQ(p["wsName"], "A");

  // The matching record's empty name is kept; neither "A" nor "ORNAVE" replaces it.
  p = account_profile(j(R"({"activeWorkspaceId":"b","workspaces":[{"id":"a","name":"A"},{"id":"b","name":""}]})"));
  EXPECT_EQ(p["wsName"], "");

  // Any "workspaces" value that is not a list reads like an empty one, and the given id survives
  // without a record to match.
  for (const char* list : {"null", "{}", "\"x\"", "[]"}) {
    p = account_profile(j((std::string(R"({"activeWorkspaceId":"k","workspaces":)") + list + "}").c_str()));
    EXPECT_EQ(p["workspaces"], Json::array()) << list;
    EXPECT_EQ(p["wsName"], "ORNAVE");
    EXPECT_EQ(p["activeWorkspaceId"], "k");
  }
  // An error reply still yields a profile with every key present, so a reader of the profile needs
  // no check for missing ones.
  p = account_profile(j(R"({"error":"nope"})"));
  EXPECT_EQ(p, j(R"({"activeWorkspaceId":"","email":"","name":"","settings":null,"workspaces":[],"wsName":"ORNAVE"})"));
  EXPECT_EQ(account_profile(j("[1]"))["wsName"], "ORNAVE");
}

TEST(AccountProfile, SettingsPassUnchanged) {
  EXPECT_EQ(account_profile(j(R"({"settings":null})"))["settings"], nullptr);
  EXPECT_EQ(account_profile(j(R"({"settings":7})"))["settings"], 7);
  Json p = account_profile(j(R"({"settings":{"z":1,"autonomous":true,"nested":{"b":1,"a":2}}})"));
  // Only the order of the keys differs from the input, at both levels, because objects are printed
  // sorted.
  EXPECT_EQ(to_compact(p["settings"]), R"({"autonomous":true,"nested":{"a":2,"b":1},"z":1})");
}

// A string token wins even when it is empty or an error stands beside it. Without one, a string
// error is passed on, again even when empty; the fixed text is left for replies that have neither.
TEST(WorkerToken, TokenThenErrorThenFixedText) {
  EXPECT_EQ(*worker_token(j(R"({"token":"t","error":"e"})")), "t");
  EXPECT_EQ(*worker_token(j(R"({"token":""})")), "");
  EXPECT_EQ(worker_token(j(R"({"token":5,"error":"denied"})")).error().text, "denied");
  EXPECT_EQ(worker_token(j(R"({"error":""})")).error().text, "");
  EXPECT_EQ(worker_token(j(R"({"error":5})")).error().text, "worker-token 발급 실패");
  EXPECT_EQ(worker_token(j("[]")).error().text, "worker-token 발급 실패");
}

}  // namespace
}  // namespace ornave::auth
