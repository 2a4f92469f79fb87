// What the organisation, workspace and grant commands put on the wire.
#include <gtest/gtest.h>

#include "fake_service/routes_org.h"
#include "org_api/service_cases.h"

namespace ornave::testing {
namespace {

// Two tests read this table: one checks the request on the wire, the other how long the call
// waits, so a new row must suit both. std::nullopt demands an empty body and no Content-Type,
// whereas "null" for provision_org is a real body of four bytes. An absent parentId and a null one
// both go out as null, but "" stays "". The largest y is 2^64 - 1, which a double cannot hold
// exactly, so it is written as 1.8446744073709552e+19.
const Sent kSent[] = {
    {"get_my_dept_ids", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/me?ws=w1", std::nullopt},
    {"get_departments", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/org/departments?ws=w1", std::nullopt},
    {"get_department_detail", R"({"jwt":"tok","orgId":"w1","deptId":"d1"})", "GET", "/api/org/departments/d1?ws=w1",
     std::nullopt},
    {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1","parentId":"d0"})", "PATCH",
     "/api/org/departments/d1?ws=w1", R"({"parentId":"d0"})"},
    {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1","parentId":"__detached__"})", "PATCH",
     "/api/org/departments/d1?ws=w1", R"({"parentId":"__detached__"})"},
    {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1"})", "PATCH", "/api/org/departments/d1?ws=w1",
     R"({"parentId":null})"},
    {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1","parentId":null})", "PATCH",
     "/api/org/departments/d1?ws=w1", R"({"parentId":null})"},
    {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1","parentId":""})", "PATCH",
     "/api/org/departments/d1?ws=w1", R"({"parentId":""})"},
    {"create_workspace", R"({"jwt":"tok","name":"새 회사"})", "POST", "/api/workspaces", R"({"name":"새 회사"})"},
    {"create_workspace", R"({"jwt":"tok","name":""})", "POST", "/api/workspaces", R"({"name":""})"},
    {"get_positions", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/org/positions?ws=w1", std::nullopt},
    // Whole values keep one decimal place: the service reads floats.
    {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"__owner__","x":120,"y":-45.5})", "POST",
     "/api/org/positions?ws=w1", R"({"nodeId":"__owner__","x":120.0,"y":-45.5})"},
    {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"","x":-3,"y":1e3})", "POST", "/api/org/positions?ws=w1",
     R"({"nodeId":"","x":-3.0,"y":1000.0})"},
    {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"d1","x":0.25,"y":18446744073709551615})", "POST",
     "/api/org/positions?ws=w1", R"({"nodeId":"d1","x":0.25,"y":1.8446744073709552e+19})"},
    // Pass-through values are written anew, keys in byte order at every level.
    {"provision_org",
     R"({"jwt":"tok","orgId":"w1","proposal":{"industry":"retail","departments":[{"name":"영업","agents":[]}]}})",
     "POST", "/api/org/provision?ws=w1", R"({"departments":[{"agents":[],"name":"영업"}],"industry":"retail"})"},
    {"provision_org", R"({"jwt":"tok","orgId":"w1","proposal":null})", "POST", "/api/org/provision?ws=w1", "null"},
    {"provision_org", R"({"jwt":"tok","orgId":"w1","proposal":[1,"a",true]})", "POST", "/api/org/provision?ws=w1",
     R"([1,"a",true])"},
    {"apply_org_edits", R"({"jwt":"tok","orgId":"w1","edits":[]})", "POST", "/api/org/apply-edits?ws=w1",
     R"({"edits":[]})"},
    {"apply_org_edits", R"({"jwt":"tok","orgId":"w1","edits":[{"op":"rename","Z":1,"a":{"y":2,"b":3}}]})", "POST",
     "/api/org/apply-edits?ws=w1", R"({"edits":[{"Z":1,"a":{"b":3,"y":2},"op":"rename"}]})"},
    {"apply_org_edits", R"({"jwt":"tok","orgId":"w1","edits":null})", "POST", "/api/org/apply-edits?ws=w1",
     R"({"edits":null})"},
    {"get_db_grants", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/db-grants?orgId=w1", std::nullopt},
    {"place_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":"pg main","deptId":""})", "POST",
     "/api/db-grants?orgId=w1", R"({"connectionRef":"pg main","deptId":""})"},
    {"remove_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":"pg main","deptId":""})", "DELETE",
     "/api/db-grants?orgId=w1&connectionRef=pg%20main&deptId=", std::nullopt},
    // & and = cannot split the query; the unreserved four pass.
    {"remove_db_grant", R"({"jwt":"tok","orgId":"","connectionRef":"a&b=c-._~","deptId":"é"})", "DELETE",
     "/api/db-grants?orgId=&connectionRef=a%26b%3Dc-._~&deptId=%C3%A9", std::nullopt},
};

// expect_sent also demands that each call resolves, so the routes must be installed before the
// loop. It clears the request log before each call, which keeps the rows independent of each
// other.
TEST(OrgRequests, EachCommandSendsItsMethodTargetHeadersAndBody) {
  FakeService svc;
  install_org_routes(svc);
  CommandRunner run(svc);
  for (const Sent& c : kSent) expect_sent(svc, run, c);
}

// The workspace id in every ?ws= command: percent-encoded, except get_my_dept_ids, which
// form-encodes it ("+" for a space, "*" kept, "~" escaped).
TEST(OrgRequests, WorkspaceIdIsPercentEncodedAndFormEncodedOnlyForMyDeptIds) {
  // No routes are installed and the outcomes are thrown away: this test looks only at the query
  // the service recorded, so it does not matter how a call settles.
  FakeService svc;
  CommandRunner run(svc);
  struct Case {
    const char* org;
    const char* percent;
    const char* form;
  };
  // In the first row é becomes its two UTF-8 bytes, C3 A9, in both forms, while the space, "~" and
  // "*" come out differently. An empty id still sends "ws=" and does not drop the parameter. In
  // the last row the literal "+" must become %2B in both forms, or a form decoder would read it as
  // a space.
  const Case cases[] = {
      {" &/é~*", "%20%26%2F%C3%A9~%2A", "+%26%2F%C3%A9%7E*"},
      {"", "", ""},
      {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
      {"a=b#c?d+e%", "a%3Db%23c%3Fd%2Be%25", "a%3Db%23c%3Fd%2Be%25"},
  };
  // The list is kept by hand, so a new command that sends ?ws= is covered only once it is named
  // here.
  const char* const ws_commands[] = {"get_departments",       "get_positions", "get_department_detail",
                                     "set_department_parent", "save_position", "provision_org",
                                     "apply_org_edits"};
  for (const Case& c : cases) {
    // One object serves all the commands in the list, so each also gets keys it does not take;
    // get_positions, for one, is handed nodeId and edits. An argument that a listed command
    // requires has to be added here, or the call would end with an argument error before sending
    // and the size check would fail.
    Json args = {{"jwt", "tok"}, {"orgId", c.org}, {"deptId", "d1"}, {"nodeId", "n"},
                 {"x", 1},       {"y", 2},         {"proposal", {}}, {"edits", Json::array()}};
    for (const char* name : ws_commands) {
      SCOPED_TRACE(std::string(name) + " orgId=" + c.org);
      // Without this the requests of earlier commands would still be in the log, and neither the
      // count of one nor index 0 would belong to this call.
      svc.clear_requests();
      (void)run(name, args);
      // Must be an ASSERT: with an empty log the next line would index past the end.
      ASSERT_EQ(svc.requests().size(), 1u);
      EXPECT_EQ(svc.requests()[0].query, std::string("ws=") + c.percent);
    }
    svc.clear_requests();
    (void)run("get_my_dept_ids", args);
    ASSERT_EQ(svc.requests().size(), 1u);
    // The same id as above but held against the form column: " &/é~*" has to arrive as
    // "+%26%2F%C3%A9%7E*".
    EXPECT_EQ(svc.requests()[0].query, std::string("ws=") + c.form);
    // These two name the parameter orgId and need connectionRef, hence their own arguments.
    // remove_db_grant is not in this loop because its query goes on with connectionRef and deptId,
    // so it would not equal orgId alone.
    for (const char* name : {"get_db_grants", "place_db_grant"}) {
      svc.clear_requests();
      (void)run(name, {{"jwt", "tok"}, {"orgId", c.org}, {"connectionRef", "r"}, {"deptId", "d"}});
      ASSERT_EQ(svc.requests().size(), 1u);
      EXPECT_EQ(svc.requests()[0].query, std::string("orgId=") + c.percent);
    }
  }
}

// A department id is always exactly the last segment: a slash stays encoded,
// and "." / ".." are sent as %2E / %2E%2E instead of being resolved away
// (which would send the PATCH to /api/org/ or /api/org/departments).
TEST(OrgRequests, DepartmentIdStaysOneSegment) {
  FakeService svc;
  CommandRunner run(svc);
  struct Case {
    const char* dept;
    const char* path;
  };
  // Dots are escaped only when they are the whole segment: "..." stays, and in "../../me" it is
  // the encoded slashes that keep the id in one piece. An empty id leaves the path ending in a
  // slash. Each Korean letter becomes three escaped bytes, and the encoded "?" and "#" cannot
  // start a query or a fragment.
  const Case cases[] = {
      {"a/b", "/api/org/departments/a%2Fb"},
      {"", "/api/org/departments/"},
      {".", "/api/org/departments/%2E"},
      {"..", "/api/org/departments/%2E%2E"},
      {"../../me", "/api/org/departments/..%2F..%2Fme"},
      {"...", "/api/org/departments/..."},
      {"영업 1?x#y", "/api/org/departments/%EC%98%81%EC%97%85%201%3Fx%23y"},
  };
  for (const Case& c : cases) {
    // The two commands that put the id in their path. parentId is not passed, which
    // set_department_parent accepts and sends as null.
    for (const char* name : {"get_department_detail", "set_department_parent"}) {
      SCOPED_TRACE(std::string(name) + " deptId=" + c.dept);
      svc.clear_requests();
      (void)run(name, {{"jwt", "tok"}, {"orgId", "w1"}, {"deptId", c.dept}});
      ASSERT_EQ(svc.requests().size(), 1u);
      // Compares the raw target, since in a decoded path %2F and a real slash would look the same.
      EXPECT_EQ(svc.requests()[0].target, std::string(c.path) + "?ws=w1");
    }
  }
}

// An empty token is no argument error: the key is present and is a string, so the request goes out
// and carries the header with nothing after the scheme.
TEST(OrgRequests, EmptyTokenIsSentAsBearerAndNothingElse) {
  FakeService svc;
  CommandRunner run(svc);
  (void)run("get_positions", {{"jwt", ""}, {"orgId", "w1"}});
  ASSERT_EQ(svc.requests().size(), 1u);
  auto auth = svc.requests()[0].header("authorization");
  // Ends the test if the header is absent, before the optional is dereferenced below.
  ASSERT_TRUE(auth.has_value());
  // The server side may drop the trailing blank as optional white space.
  EXPECT_TRUE(*auth == "Bearer " || *auth == "Bearer") << *auth;
}

// The first missing or ill-typed argument in reading order decides, and
// nothing is sent.
TEST(OrgRequests, ArgumentErrorsNameTheFirstBadKeyAndSendNothing) {
  FakeService svc;
  CommandRunner run(svc);
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // The second row has two faults, no nodeId and a string for x, and must name nodeId because it
  // is read first. A null x is reported as a wrong type and not as a missing key, and "120" is not
  // converted to a number. For parentId the text says "a string or null", as that argument may be
  // null.
  const Case cases[] = {
      {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"n","x":"120","y":1})",
       "invalid args `x` for command `save_position`: expected a number, found a string"},
      {"save_position", R"({"jwt":"tok","orgId":"w1","x":"120","y":1})",
       "invalid args `nodeId` for command `save_position`: missing required key nodeId"},
      {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"n","x":null,"y":1})",
       "invalid args `x` for command `save_position`: expected a number, found null"},
      {"place_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":"r"})",
       "invalid args `deptId` for command `place_db_grant`: missing required key deptId"},
      {"place_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":5,"deptId":""})",
       "invalid args `connectionRef` for command `place_db_grant`: expected a string, found a number"},
      {"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d","parentId":7})",
       "invalid args `parentId` for command `set_department_parent`: expected a string or null, found a number"},
      {"provision_org", R"({"jwt":"tok","orgId":"w1"})",
       "invalid args `proposal` for command `provision_org`: missing required key proposal"},
      {"get_departments", R"({"orgId":"w1"})",
       "invalid args `jwt` for command `get_departments`: missing required key jwt"},
      {"create_workspace", R"({"jwt":"tok","name":null})",
       "invalid args `name` for command `create_workspace`: expected a string, found null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result<Json> r = run(c.name, Json::parse(c.args));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
  // The log is never cleared in the loop, so this one check covers all the cases: a single request
  // from any of them would fail it.
  EXPECT_TRUE(svc.requests().empty());
}

// A token that a header may not hold never reaches the wire: no second
// header can be smuggled in through it.
TEST(OrgRequests, TokenWithALineBreakIsRefusedBeforeSending) {
  FakeService svc;
  CommandRunner run(svc);
  // A selection across GET, PATCH, POST and DELETE, with two connector commands as well, so that
  // the refusal is not tied to one way of building a request.
  for (const char* name : {"get_my_dept_ids", "set_department_parent", "create_workspace", "save_position",
                           "remove_db_grant", "connector_discover", "connector_launcher_status"}) {
    SCOPED_TRACE(name);
    // This is an ordinary string literal, so the token holds a real carriage return and line feed.
    // The other keys together satisfy the arguments of the listed commands; without them a call
    // could fail on a missing key and never get as far as the token.
    Json args = {{"jwt", "t\r\nX-Injected: 1"},
                 {"orgId", "w1"},
                 {"deptId", "d"},
                 {"name", "n"},
                 {"nodeId", "n"},
                 {"x", 1},
                 {"y", 1},
                 {"connectionRef", "r"},
                 {"body", Json::object()}};
    Result<Json> r = run(name, args);
    ASSERT_FALSE(r.ok());
    // The exact text tells this refusal from an argument error or a failed connection, which would
    // also leave the log empty.
    EXPECT_EQ(r.error().text, "builder error");
  }
  EXPECT_TRUE(svc.requests().empty());
}

// Only looks the names up in the table and runs nothing; the service is there because the runner
// needs an address. The check goes one way: a name missing from the table fails, but extra
// bindings, such as the connector commands, go unnoticed.
TEST(OrgRequests, EveryCommandOfTheFamilyIsBound) {
  FakeService svc;
  CommandRunner run(svc);
  for (const char* name : {"get_my_dept_ids", "get_departments", "get_department_detail", "set_department_parent",
                           "create_workspace", "get_positions", "save_position", "provision_org", "apply_org_edits",
                           "get_db_grants", "place_db_grant", "remove_db_grant"}) {
    EXPECT_TRUE(run.table().lookup(name).has_value()) << name;
  }
}

// Only the two commands that build an organisation wait long for its answer.
TEST(OrgRequests, OnlyTheOrganisationBuildsWaitLongForTheirAnswer) {
  // The names are compared by content with those in kSent, so all six rows of these two commands
  // must outlast the sibling and get their answer. The others have to fail at the idle limit of
  // 200 ms, before the sibling's 1000 ms are over. A misspelt name here would match no row, and
  // its command would then be expected to give up early.
  const std::string_view slow[] = {"provision_org", "apply_org_edits"};
  expect_answer_waits(kSent, slow);
}

}  // namespace
}  // namespace ornave::testing
