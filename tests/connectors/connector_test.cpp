// The connector commands: what they send, and the ConnectorReply {body,
// status} that the nine connector_ commands make of any answer.
#include <gtest/gtest.h>

#include <string>

#include "fake_service/routes_org.h"
#include "org_api/service_cases.h"

namespace ornave::testing {
namespace {

using Fault = FakeResponse::Fault;

// The argument must itself be a string literal, because the three pieces are joined at compile
// time by literal concatenation; a variable would not compile. It holds JSON text, so
// BODY_ARGS("5") gives {"jwt":"tok","orgId":"w 1","body":5}, and a JSON string needs its own
// quotes inside the literal.
#define BODY_ARGS(b) "{\"jwt\":\"tok\",\"orgId\":\"w 1\",\"body\":" b "}"
// The space in the id is deliberate: it must reach the service as w%201, which shows that the
// value is percent-encoded in the query.
constexpr const char* kOrgArgs = R"({"jwt":"tok","orgId":"w 1"})";

// A row holds the command, its arguments, then the method, target and body expected on the wire;
// std::nullopt stands for a request without a body. For the launcher, presence counts and not
// content: a missing or null member drops both values, while two empty strings are still sent as
// connectorId=&activationRequestId=. The table also feeds the waiting-time test further down, so a
// new row takes part in both.
const Sent kSent[] = {
    {"get_connector_catalog", kOrgArgs, "GET", "/api/connector-catalog?orgId=w%201", std::nullopt},
    {"get_connections", kOrgArgs, "GET", "/api/connections?orgId=w%201", std::nullopt},
    // The page's body goes on with keys in byte order at every level.
    {"connector_credential_session", BODY_ARGS(R"({"z":1,"a":[{"d":1,"c":2}]})"), "POST",
     "/api/connector/credential/session?orgId=w%201", R"({"a":[{"c":2,"d":1}],"z":1})"},
    {"connector_credential_deliver", BODY_ARGS(R"({"requestId":"r","epkJwk":{"y":"1","x":"2"}})"), "POST",
     "/api/connector/credential/deliver?orgId=w%201", R"({"epkJwk":{"x":"2","y":"1"},"requestId":"r"})"},
    {"connector_discover", BODY_ARGS(R"({"deviceId":"pc","connectorId":"pg"})"), "POST",
     "/api/connector/discover?orgId=w%201", R"({"connectorId":"pg","deviceId":"pc"})"},
    {"connector_setup_chat", BODY_ARGS(R"({"messages":[{"role":"user","content":"안녕"}]})"), "POST",
     "/api/connector/setup-chat?orgId=w%201", R"({"messages":[{"content":"안녕","role":"user"}]})"},
    {"connector_introspect", BODY_ARGS(R"({})"), "POST", "/api/connector/introspect?orgId=w%201", "{}"},
    {"connector_activation_delegate", BODY_ARGS(R"({"connectorId":"pg","assigneeUserId":"u2"})"), "POST",
     "/api/connector/activation/delegate?orgId=w%201", R"({"assigneeUserId":"u2","connectorId":"pg"})"},
    // Any JSON value is sent as it is, null as the four letters.
    {"connector_credential_session", BODY_ARGS("null"), "POST", "/api/connector/credential/session?orgId=w%201",
     "null"},
    {"connector_discover", BODY_ARGS(R"("text")"), "POST", "/api/connector/discover?orgId=w%201", R"("text")"},
    {"connector_introspect", BODY_ARGS("5"), "POST", "/api/connector/introspect?orgId=w%201", "5"},
    {"connector_setup_chat", BODY_ARGS(R"([1,"a",false])"), "POST", "/api/connector/setup-chat?orgId=w%201",
     R"([1,"a",false])"},
    {"connector_activation_requests", kOrgArgs, "GET", "/api/connector/activation/requests?orgId=w%201", std::nullopt},
    {"connector_activation_members", kOrgArgs, "GET", "/api/connector/activation/members?orgId=w%201", std::nullopt},
    // The launcher's two optional values go only as a pair.
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1","connectorId":"pg 1","activationRequestId":"a&1"})",
     "GET", "/api/connector/launcher-status?orgId=w1&connectorId=pg%201&activationRequestId=a%261", std::nullopt},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1","connectorId":"pg"})", "GET",
     "/api/connector/launcher-status?orgId=w1", std::nullopt},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1","activationRequestId":"a1"})", "GET",
     "/api/connector/launcher-status?orgId=w1", std::nullopt},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1","connectorId":null,"activationRequestId":"a1"})", "GET",
     "/api/connector/launcher-status?orgId=w1", std::nullopt},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connector/launcher-status?orgId=w1",
     std::nullopt},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"","connectorId":"","activationRequestId":""})", "GET",
     "/api/connector/launcher-status?orgId=&connectorId=&activationRequestId=", std::nullopt},
};

#undef BODY_ARGS

TEST(ConnectorRequests, EachCommandSendsItsMethodTargetHeadersAndBody) {
  FakeService svc;
  install_org_routes(svc);
  CommandRunner run(svc);
  for (const Sent& c : kSent) expect_sent(svc, run, c);
}

// No routes are installed here, since a call with bad arguments has to fail before anything goes
// out.
TEST(ConnectorRequests, ArgumentErrorsSendNothing) {
  FakeService svc;
  CommandRunner run(svc);
  struct Case {
    const char* name;
    const char* args;
    // The whole text is compared, so the argument name, the command name and the wording are all
    // part of what callers can rely on.
    const char* error;
  };
  // One case each for a missing key, an optional value of the wrong type ("a string or null") and
  // a required value of the wrong type ("a string"). The launcher case gives connectorId without
  // activationRequestId: a valid lone connectorId would merely be left out, yet the number 3 is
  // still rejected, so the type check does not depend on the pair being complete.
  const Case cases[] = {
      {"connector_discover", R"({"jwt":"tok","orgId":"w1"})",
       "invalid args `body` for command `connector_discover`: missing required key body"},
      {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1","connectorId":3})",
       "invalid args `connectorId` for command `connector_launcher_status`: expected a string or null, found a number"},
      {"get_connections", R"({"jwt":"tok","orgId":1})",
       "invalid args `orgId` for command `get_connections`: expected a string, found a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result<Json> r = run(c.name, Json::parse(c.args));
    // Stops the test at the first call that succeeds, because the error read on the next line
    // exists only in a failed result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
  // Checked once after the loop, so a request sent by any of the cases fails the test.
  EXPECT_TRUE(svc.requests().empty());
}

// The commands that answer with a body and a status; get_connector_catalog and get_connections are
// left out for that reason. The path, without a query, is what a fake route is registered under,
// while the target, with its query, is needed to build the full URL in an error text.
const Call kReplyCommands[] = {
    {"connector_credential_session", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST",
     "/api/connector/credential/session", "/api/connector/credential/session?orgId=w1"},
    {"connector_credential_deliver", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST",
     "/api/connector/credential/deliver", "/api/connector/credential/deliver?orgId=w1"},
    {"connector_discover", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST", "/api/connector/discover",
     "/api/connector/discover?orgId=w1"},
    {"connector_setup_chat", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST", "/api/connector/setup-chat",
     "/api/connector/setup-chat?orgId=w1"},
    {"connector_introspect", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST", "/api/connector/introspect",
     "/api/connector/introspect?orgId=w1"},
    {"connector_activation_delegate", R"({"jwt":"tok","orgId":"w1","body":{}})", "POST",
     "/api/connector/activation/delegate", "/api/connector/activation/delegate?orgId=w1"},
    {"connector_launcher_status", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connector/launcher-status",
     "/api/connector/launcher-status?orgId=w1"},
    {"connector_activation_requests", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connector/activation/requests",
     "/api/connector/activation/requests?orgId=w1"},
    {"connector_activation_members", R"({"jwt":"tok","orgId":"w1"})", "GET", "/api/connector/activation/members",
     "/api/connector/activation/members?orgId=w1"},
};

TEST(ConnectorReplies, StatusNeverFailsAndABodyThatIsNotJsonIsAnEmptyObject) {
  const Reply replies[] = {
      {"200", raw(200, R"({"ok":true,"a":1})"), value(R"({"body":{"a":1,"ok":true},"status":200})")},
      {"400 JSON", raw(400, R"({"error":"min_version","minVersion":"2.0"})"),
       value(R"({"body":{"error":"min_version","minVersion":"2.0"},"status":400})")},
      {"404 JSON", raw(404, R"({"error":"nope"})"), value(R"({"body":{"error":"nope"},"status":404})")},
      {"500 JSON", raw(500, R"({"error":"x"})"), value(R"({"body":{"error":"x"},"status":500})")},
      {"504 JSON", raw(504, "[]"), value(R"({"body":[],"status":504})")},
      {"204 empty", raw(204, ""), value(R"({"body":{},"status":204})")},
      {"HTML error page", FakeResponse::text(502, "<html>Bad gateway</html>", "text/html"),
       value(R"({"body":{},"status":502})")},
      {"plain text", FakeResponse::text(200, "ok"), value(R"({"body":{},"status":200})")},
      {"text after the value", raw(200, R"({"a":1} x)"), value(R"({"body":{},"status":200})")},
      {"byte-order mark", raw(200, "\xEF\xBB\xBF{\"a\":1}"), value(R"({"body":{},"status":200})")},
      {"null stays null", raw(200, "null"), value(R"({"body":null,"status":200})")},
      {"string", raw(200, R"("s")"), value(R"({"body":"s","status":200})")},
      {"number", raw(201, "12.5"), value(R"({"body":12.5,"status":201})")},
      {"white space around", raw(200, " \t\r\n{\"a\":[1]}\r\n\t "), value(R"({"body":{"a":[1]},"status":200})")},
      {"invalid UTF-8 inside a string", raw(200, "{\"a\":\"x\xFFy\xE2\x82z\"}"),
       value("{\"body\":{\"a\":\"x\xEF\xBF\xBDy\xEF\xBF\xBDz\"},\"status\":200}")},
      {"invalid UTF-8 outside a string", raw(200, "\xFF{}"), value(R"({"body":{},"status":200})")},
      {"a lone surrogate inside a string", raw(200, R"({"a":"x\ud800y"})"),
       value("{\"body\":{\"a\":\"x\xEF\xBF\xBDy\"},\"status\":200}")},
      {"closed without answer", fault(Fault::CloseAtOnce), error("error sending request for url ({url})")},
  };
  // Both tables are handed over whole, so the commands share one list of replies and none may
  // treat a status or a body in its own way.
  expect_replies(kReplyCommands, replies);
}

// A status arrived but the body was cut short: no reply, a rejection.
TEST(ConnectorReplies, BodyCutShortRejects) {
  FakeService svc;
  CommandRunner run(svc);
  for (const Call& call : kReplyCommands) {
    SCOPED_TRACE(call.name);
    // The cut must not be mistaken for a body that is not JSON: a truncated object does not parse
    // either, and would then come back as {} with a status, hiding the lost data.
    svc.on(call.method, call.path,
           [](const FakeRequest&) { return fault(Fault::DropMidBody, R"({"ok":true,"pad":"0123456789"})"); });
    Result<Json> r = run(call.name, Json::parse(call.args));
    ASSERT_FALSE(r.ok()) << to_compact(*r);
    // Only the presence of a text is required here; its wording is left open.
    EXPECT_FALSE(r.error().text.empty());
  }
}

TEST(ConnectorReplies, RefusedConnectionRejectsWithTheSendingText) {
  // The runner gets a bare URL instead of a fake service. The test counts on nothing listening on
  // port 1 of the loopback address, so that the connection is refused.
  CommandRunner run("https://127.0.0.1:1");
  for (const Call& call : kReplyCommands) {
    SCOPED_TRACE(call.name);
    expect_outcome(run(call.name, Json::parse(call.args)), error("error sending request for url ({url})"),
                   std::string("https://127.0.0.1:1") + call.target);
  }
}

TEST(ConnectorRequests, EveryCommandOfTheFamilyIsBound) {
  FakeService svc;
  CommandRunner run(svc);
  // Looks the name up without running the command, and goes on after a miss so that one run
  // reports every unbound name.
  for (const Call& call : kReplyCommands) EXPECT_TRUE(run.table().lookup(call.name).has_value()) << call.name;
  EXPECT_TRUE(run.table().lookup("get_connector_catalog").has_value());
  EXPECT_TRUE(run.table().lookup("get_connections").has_value());
}

// Only a set-up turn, which the service's agent works on for minutes, waits
// long for its answer.
TEST(ConnectorRequests, OnlyASetUpTurnWaitsLongForItsAnswer) {
  // The commands from kSent that are expected to wait long; a command that is given a long wait
  // has to be added here.
  const std::string_view slow[] = {"connector_setup_chat"};
  expect_answer_waits(kSent, slow);
}

// A set-up turn whose service says "100 Continue" at once and answers only
// after a sibling with five idle limits has given up (HeldAnswer) gets its
// answer: the interim answer does not end its long wait.
TEST(ConnectorRequests, ASetUpTurnOutlastsAnInterimAnswer) {
  using namespace std::chrono_literals;
  // Short enough to keep the test quick: the sibling's limits come to 5 × 200 ms, one second,
  // which is how long the answer is held back at the least.
  constexpr auto kIdle = 200ms;
  FakeService svc;
  HeldAnswer held(svc);
  svc.on("POST", "/api/connector/setup-chat", [&](const FakeRequest& r) {
    FakeResponse answer = FakeResponse::json(200, {{"reply", "done"}});
    answer.interim_first = true;
    return held.hold(r, answer);
  });
  CommandRunner run(svc);
  // The one-hour first_byte limit is the long wait under test. If the interim answer counted as
  // the first byte, the 200 ms idle limit would take over and end the call long before the held
  // answer is released.
  run.env().net_limits = {.connect = 10s, .idle = kIdle, .first_byte = 1h};
  CommandRunner sibling(svc.other_origin_url());
  // Both limits are set to the same second, so the sibling gives up after about that time
  // whichever of the two applies to it.
  sibling.env().net_limits = {.connect = 10s, .idle = 5 * kIdle, .first_byte = 5 * kIdle};
  const Json args = Json::parse(R"({"jwt":"tok","orgId":"w 1","body":{}})");
  auto race = held.race([&] { return run.start("connector_setup_chat", args); },
                        [&] { return sibling.start("connector_setup_chat", args); });
  // The order of these checks matters: the optional must hold a result before that result is asked
  // whether it is ok, and both must be true before the double dereference below reads the reply.
  ASSERT_TRUE(race.call.has_value()) << "the request never reached the service";
  ASSERT_TRUE(race.call->ok()) << race.call->error().text;
  EXPECT_EQ(to_compact(**race.call), R"({"body":{"reply":"done"},"status":200})");
  EXPECT_FALSE(race.sibling->get().ok()) << "the sibling got an answer that never comes";
}

}  // namespace
}  // namespace ornave::testing
