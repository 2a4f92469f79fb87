// What the organisation, workspace and grant commands make of the service's
// answers, family by family: the commands that follow the request convention
// whole, the two without a status check, and set_department_parent.
#include <gtest/gtest.h>

#include "org_api/service_cases.h"

namespace ornave::testing {
namespace {

using Fault = FakeResponse::Fault;

// The commands whose result is the answer unchanged once the status passed.
// The connector lists share the convention and are listed here too.
const Call kUnchanged[] = {
    {"get_department_detail", R"({"jwt":"tok","orgId":"w1","deptId":"d1"})", "GET", "/api/org/departments/d1",
     "/api/org/departments/d1?ws=w1"},
    {"get_positions", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/org/positions", "/api/org/positions?ws=w1"},
    {"save_position", R"({"jwt":"tok","orgId":"w1","nodeId":"n","x":1,"y":2})", "POST", "/api/org/positions",
     "/api/org/positions?ws=w1"},
    {"provision_org", R"({"jwt":"tok","orgId":"w1","proposal":{}})", "POST", "/api/org/provision",
     "/api/org/provision?ws=w1"},
    {"apply_org_edits", R"({"jwt":"tok","orgId":"w1","edits":[]})", "POST", "/api/org/apply-edits",
     "/api/org/apply-edits?ws=w1"},
    {"get_db_grants", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/db-grants", "/api/db-grants?orgId=w1"},
    {"place_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":"r","deptId":""})", "POST", "/api/db-grants",
     "/api/db-grants?orgId=w1"},
    {"remove_db_grant", R"({"jwt":"tok","orgId":"w1","connectionRef":"r","deptId":"d"})", "DELETE", "/api/db-grants",
     "/api/db-grants?orgId=w1&connectionRef=r&deptId=d"},
    {"get_connector_catalog", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connector-catalog",
     "/api/connector-catalog?orgId=w1"},
    {"get_connections", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connections", "/api/connections?orgId=w1"},
};

// Kept apart from kUnchanged because a successful answer is trimmed here: kUnchangedValues holds
// an array and a bare null that get_departments would not return as they came. It shares
// kConventionFailures, though, so its two tests use this one row.
const Call kDepartments[] = {
    {"get_departments", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/org/departments", "/api/org/departments?ws=w1"},
};

// Failures shared by every command with the status check.
const Reply kConventionFailures[] = {
    {"404 with a JSON body", FakeResponse::json(404, {{"error", "nope"}, {"departments", Json::array()}}),
     error("HTTP status client error (404 Not Found) for url ({url})")},
    {"401", FakeResponse::json(401, {{"error", "unauthorized"}}),
     error("HTTP status client error (401 Unauthorized) for url ({url})")},
    {"500", raw(500, "{}"), error("HTTP status server error (500 Internal Server Error) for url ({url})")},
    {"200 HTML", FakeResponse::text(200, "<html>hi</html>", "text/html"), error("error decoding response body")},
    {"204 empty", raw(204, ""), error("error decoding response body")},
    {"304 empty", raw(304, ""), error("error decoding response body")},
    {"byte-order mark", raw(200, "\xEF\xBB\xBF{}"), error("error decoding response body")},
    {"text after the value", raw(200, "{} {}"), error("error decoding response body")},
    {"closed without answer", fault(Fault::CloseAtOnce), error("error sending request for url ({url})")},
};

// expect_outcome parses the wanted text and compares both sides through to_compact, so spacing in
// the wanted JSON has no effect, while a changed, missing or extra member fails. The 201, 302 and
// text/plain rows show that neither a status below 400 nor the content type stands in the way of a
// body that parses. In the surrogate row the raw strings keep the backslashes, so the service
// sends real JSON escapes; the doubled backslash in the last value is plain text and must survive.
const Reply kUnchangedValues[] = {
    {"object", FakeResponse::json(200, {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}),
     value(R"({"a":{"b":null,"y":true},"z":1})")},
    {"201 array", raw(201, "[1,\"x\",{}]"), value(R"([1,"x",{}])")},
    {"text/plain that is JSON", FakeResponse::text(200, "\"s\""), value(R"("s")")},
    {"null", raw(200, "null"), value("null")},
    {"number in white space", raw(200, " \t\r\n12.5\n"), value("12.5")},
    {"ok false still resolves", raw(200, R"({"ok":false})"), value(R"({"ok":false})")},
    {"302 not followed", raw(302, R"({"moved":1})"), value(R"({"moved":1})")},
    // An escape of half a surrogate pair stands for no character: U+FFFD,
    // in keys too; a whole pair, and text that only looks like an escape,
    // stay as they are.
    {"lone surrogates", raw(200, R"(["\ud800","a\udc00b","\ud83d\ude00","\udbff\ud83d\ude00",{"\uDFFF":"\\ud800"}])"),
     value(R"(["\uFFFD","a\uFFFDb","😀","\uFFFD😀",{"\uFFFD":"\\ud800"}])")},
};

// expect_replies runs each call against each reply, here 99 runs: ten calls and then one, each
// with nine replies. The 500 row carries a valid "{}" and the 404 row a usable departments list,
// yet both must fail with the status text, so the status has to be looked at before the body. The
// 204 and 304 rows pass that check and fail only because an empty body is not JSON.
TEST(OrgAnswers, ConventionCommandsRejectErrorStatusesAndBodiesThatAreNotJson) {
  expect_replies(kUnchanged, kConventionFailures);
  expect_replies(kDepartments, kConventionFailures);
}

// get_departments is left out on purpose: for the array answer, for example, it gives
// {"departments":[]} and not the array.
TEST(OrgAnswers, ConventionCommandsResolveWithTheAnswerUnchanged) { expect_replies(kUnchanged, kUnchangedValues); }

// Presence decides, not type: a departments member that is null or a string is handed on as it is,
// and only an absent one becomes an empty list. An answer that is no object counts as having no
// such member, and "total" is dropped.
TEST(OrgAnswers, DepartmentsKeepsOnlyTheDepartmentsMember) {
  const Reply replies[] = {
      {"list and more", raw(200, R"({"departments":[{"id":"d","name":"n"}],"total":1})"),
       value(R"({"departments":[{"id":"d","name":"n"}]})")},
      {"null kept", raw(200, R"({"departments":null})"), value(R"({"departments":null})")},
      {"other type kept", raw(200, R"({"departments":"x"})"), value(R"({"departments":"x"})")},
      {"missing", raw(200, R"({"other":1})"), value(R"({"departments":[]})")},
      {"answer is an array", raw(200, R"([{"id":"d"}])"), value(R"({"departments":[]})")},
  };
  expect_replies(kDepartments, replies);
}

// The status plays no part here, unlike in the convention commands: a 401 with a JSON body gives
// an empty list and a 500 that carries ids still gives them. A body that is not JSON rejects, so
// the empty 404 reports a decoding error and not its status.
TEST(OrgAnswers, MyDeptIdsReadsTheStringIdsWhateverTheStatus) {
  // The space in the id makes the encoding visible as "w+1". The target is compared only where the
  // wanted text holds {url}, so here the last reply is the one that checks it.
  const Call calls[] = {{"get_my_dept_ids", R"({"jwt":"tok","orgId":"w 1"})", "GET", "/api/me", "/api/me?ws=w+1"}};
  // Anything but a string is skipped without failing the call, and duplicates stay: "a", 1, null,
  // "a" and an object give ["a","a"]. A wrong type on the way to the list, such as a null active
  // or an object for deptIds, gives an empty list.
  const Reply replies[] = {
      {"strings kept in order, others skipped",
       raw(200, R"({"active":{"deptIds":["a",1,null,"a",{"id":"b"}]},"name":"Kim"})"), value(R"(["a","a"])")},
      {"401 refusal", FakeResponse::json(401, {{"error", "unauthorized"}}), value("[]")},
      {"500 with ids", raw(500, R"({"active":{"deptIds":["x"]}})"), value(R"(["x"])")},
      {"active null", raw(200, R"({"active":null})"), value("[]")},
      {"deptIds an object", raw(200, R"({"active":{"deptIds":{"0":"a"}}})"), value("[]")},
      {"answer an array", raw(200, "[]"), value("[]")},
      {"HTML", FakeResponse::text(200, "<html>", "text/html"), error("error decoding response body")},
      {"404 empty", raw(404, ""), error("error decoding response body")},
      {"closed without answer", fault(Fault::CloseAtOnce), error("error sending request for url ({url})")},
  };
  expect_replies(calls, replies);
}

// The id is looked for inside workspace first and then at the top level, and a value counts only
// if it is a string: with 5 inside and "top" outside the result is "top". Without an id, a string
// in error becomes the error text, else the fixed Korean text is used.
TEST(OrgAnswers, CreateWorkspaceFindsTheIdOrTheServiceErrorWhateverTheStatus) {
  const Call calls[] = {
      {"create_workspace", R"({"jwt":"tok","name":"n"})", "POST", "/api/workspaces", "/api/workspaces"}};
  // Empty strings count as found, both as id and as error. A test for emptiness in place of type
  // would turn the "" id into a failure and the "" error into the fixed text.
  const Reply replies[] = {
      {"id inside workspace wins", raw(200, R"({"workspace":{"id":"in"},"id":"top"})"), value(R"("in")")},
      {"a number id does not count", raw(200, R"({"workspace":{"id":5},"id":"top"})"), value(R"("top")")},
      {"500 with an id", raw(500, R"({"workspace":{"id":"w"}})"), value(R"("w")")},
      {"empty id counts", raw(201, R"({"id":""})"), value(R"("")")},
      {"service error", raw(400, R"({"error":"이름이 필요합니다"})"), error("이름이 필요합니다")},
      {"empty service error", raw(400, R"({"error":""})"), error("")},
      {"error of another type", raw(200, R"({"error":5})"), error("워크스페이스 생성 실패")},
      {"neither", raw(200, R"({"workspace":null})"), error("워크스페이스 생성 실패")},
      {"answer a string", raw(200, R"("w")"), error("워크스페이스 생성 실패")},
      {"HTML", FakeResponse::text(500, "<html>", "text/html"), error("error decoding response body")},
      {"closed without answer", fault(Fault::CloseAtOnce), error("error sending request for url ({url})")},
  };
  expect_replies(calls, replies);
}

// The status is judged first and the body is then read leniently, the reverse of the convention
// commands. On 2xx a body that cannot be parsed becomes {}; on other statuses a string in error is
// the text and anything else gives request_failed. A 300 is refused here although the convention
// commands let a 302 through.
TEST(OrgAnswers, SetDepartmentParentSucceedsOnlyOn2xxAndCarriesTheServiceError) {
  const Call calls[] = {{"set_department_parent", R"({"jwt":"tok","orgId":"w1","deptId":"d1","parentId":null})",
                         "PATCH", "/api/org/departments/d1", "/api/org/departments/d1?ws=w1"}};
  // With DropMidBody the status line says 200 or 500 but the body never completes. The 500 row
  // must not report "x", since the body that holds it did not arrive whole.
  const Reply replies[] = {
      {"200", raw(200, R"({"ok":true})"), value(R"({"ok":true})")},
      {"ok false is the page's to judge", raw(200, R"({"ok":false})"), value(R"({"ok":false})")},
      {"204 empty", raw(204, ""), value("{}")},
      {"200 HTML", FakeResponse::text(200, "<html>", "text/html"), value("{}")},
      {"400 empty error", raw(400, R"({"error":""})"), error("")},
      {"403 error", raw(403, R"({"error":"forbidden","ok":false})"), error("forbidden")},
      {"500 HTML", FakeResponse::text(500, "<html>", "text/html"), error("request_failed")},
      {"500 error a number", raw(500, R"({"error":5})"), error("request_failed")},
      {"409 array", raw(409, R"(["error"])"), error("request_failed")},
      {"403 error with a lone surrogate", raw(403, R"({"error":"a\ud800b"})"), error("a\uFFFDb")},
      {"300 not followed", raw(300, R"({"ok":true})"), error("request_failed")},
      // The status has arrived: it alone decides once the body is cut short.
      {"200 cut short", fault(Fault::DropMidBody, R"({"ok":true,"pad":"0123456789"})"), value("{}")},
      {"500 cut short", fault(Fault::DropMidBody, R"({"error":"x","pad":"0123456789"})", 500), error("request_failed")},
      {"closed without answer", fault(Fault::CloseAtOnce), error("error sending request for url ({url})")},
  };
  expect_replies(calls, replies);
}

// A connection lost in the middle of the answer never resolves a call.
TEST(OrgAnswers, BodyCutShortRejects) {
  FakeService svc;
  CommandRunner run(svc);
  for (const Call& call : kUnchanged) {
    SCOPED_TRACE(call.name);
    // The fault helper defaults to status 200, so the status check passes and the rejection can
    // come only from the incomplete body.
    svc.on(call.method, call.path,
           [](const FakeRequest&) { return fault(Fault::DropMidBody, R"({"ok":true,"pad":"0123456789"})"); });
    Result<Json> r = run(call.name, Json::parse(call.args));
    // Stops the test at the first call that resolves, so the error below is read only from a
    // failed result.
    ASSERT_FALSE(r.ok());
    // The wording is left open, and just an empty message would fail.
    EXPECT_FALSE(r.error().text.empty());
  }
}

// Nothing listens: the HTTP client's sending text with the full address.
TEST(OrgAnswers, RefusedConnectionRejectsWithTheSendingText) {
  // No FakeService is created, so the address comes from the string constructor. The test relies
  // on port 1 of the loopback interface having no listener.
  CommandRunner run("https://127.0.0.1:1");
  for (const Call& call : kUnchanged) {
    SCOPED_TRACE(call.name);
    // The target begins with a slash and is joined straight to the port, so the expected text
    // covers the path and the whole query, such as /api/org/positions?ws=w1.
    expect_outcome(run(call.name, Json::parse(call.args)), error("error sending request for url ({url})"),
                   std::string("https://127.0.0.1:1") + call.target);
  }
}

}  // namespace
}  // namespace ornave::testing
