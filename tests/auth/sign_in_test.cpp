// The three sign-ins end to end: the commands against the fake service over
// TLS, the real loopback listener, and a fake browser playing the provider.
#include <gtest/gtest.h>

#include <asio/post.hpp>

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "auth/auth_fixture.h"
#include "dm_media/raw_http.h"
#include "fake_service/held_answer.h"
#include "platform/browser_launcher.h"
#include "support/descriptors.h"
#include "support/eventually.h"
#include "auth/redirect_query.h"
#include "auth/sign_in.h"
#include "config/settings.h"
#include "lib/url/percent.h"

namespace ornave::testing {
namespace {

using namespace std::chrono_literals;

// The answer the successful sign-ins are compared with whole, so a missing, extra or renamed key
// fails a test just as a wrong value does.
Json kim_result() {
  return {{"jwt", "jwt-kim"},
          {"orgId", "ws-2"},
          {"name", "김민지"},
          {"email", "kim@example.com"},
          {"wsName", "Lighthouse"}};
}

// Polls the port every 20 ms until a probe finds it closed, or returns false once the limit has
// passed. It measures real time, not the fixture's clock, because sockets close some real moments
// after the event that ends a listener.
bool port_closes(unsigned short port, std::chrono::milliseconds limit = 60s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!port_open(port)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class PasswordLogin : public AuthFixture {};

// The token from the first request authorizes the second, which looks up the user and the
// workspace. The login itself must go out without an Authorization header.
TEST_F(PasswordLogin, SignsInAndFindsTheActiveWorkspace) {
  auto r = run(auth::password_login(env, "kim@example.com", "pw 1234"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kim_result());
  auto login = svc.requests_to("/api/auth/password/login");
  ASSERT_EQ(login.size(), 1u);
  // Compared as text, not as parsed JSON, so the order of the keys and the absence of blanks are
  // part of what is checked.
  EXPECT_EQ(login[0].body, R"({"client":"native","email":"kim@example.com","password":"pw 1234"})");
  EXPECT_FALSE(login[0].header("authorization"));
  auto me = svc.requests_to("/api/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].header("authorization"), "Bearer jwt-kim");
  EXPECT_EQ(svc.connections(), 1u);  // one client for both requests
}

// The body decides the outcome, not the status: without a string "jwt" the sign-in fails, with the
// string in "error" as its text if there is one.
TEST_F(PasswordLogin, RefusalsAndBrokenAnswers) {
  struct Case {
    FakeResponse answer;
    std::string error;
  };
  // A string "error" is passed on as it is, even when empty and even with status 200. An "error"
  // of another type, a "jwt" that is no string, and JSON that is no object all end in
  // "login_failed". Only a body that is not JSON at all gives the decoding error.
  const Case cases[] = {
      {FakeResponse::json(404, {{"error", "no_account"}}), "no_account"},
      {FakeResponse::json(401, {{"error", ""}}), ""},
      {FakeResponse::json(200, {{"jwt", nullptr}, {"error", "locked"}}), "locked"},
      {FakeResponse::json(200, {{"error", 5}}), "login_failed"},
      {FakeResponse::json(200, {{"jwt", 12}}), "login_failed"},
      {FakeResponse::json(200, Json::array({1, 2})), "login_failed"},
      {FakeResponse::json(200, "jwt"), "login_failed"},
      {FakeResponse::text(500, "<html>oops</html>", "text/html"), "error decoding response body"},
  };
  for (const Case& c : cases) {
    // The handler keeps its own copy of the case: svc belongs to the fixture and outlives the
    // locals of this test.
    svc.on("POST", "/api/auth/password/login", [c](const FakeRequest&) { return c.answer; });
    auto r = run(auth::password_login(env, "a@b", "p"));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
  }
  // None of the refused logins went on to the lookup.
  EXPECT_TRUE(svc.requests_to("/api/me").empty());
}

// The page keeps the user from signing in again while a sign-in is under
// way: a service that takes the request and never answers must let go of it
// at the idle limit, never at the long wait of the slow commands.
TEST_F(PasswordLogin, AServiceThatNeverAnswersFailsAtTheIdleLimit) {
  // The answer is held back until a sibling sign-in with five idle limits has
  // given up (HeldAnswer): a sign-in still waiting then would get it.
  constexpr auto kIdle = 300ms;
  HeldAnswer held(svc);
  svc.on("POST", "/api/auth/password/login", [&](const FakeRequest& r) {
    return held.hold(r, FakeResponse::json(200, {{"jwt", "late"}}));
  });
  // The idle limit is the only one that can end this call early: connecting may take 10 s and the
  // first byte an hour. A login that waited by the first-byte limit would still be waiting when
  // the held answer is let go.
  env.net_limits = {.connect = 10s, .idle = kIdle, .first_byte = 1h};
  // A copy, so the sibling's longer limits leave those of the call under test alone. With kIdle at
  // 300 ms the sibling gives up after 1.5 s, and the call under test has to fail before that.
  CommandEnv sibling_env = env;
  sibling_env.service_base_url = svc.other_origin_url();
  sibling_env.net_limits = {.connect = 10s, .idle = 5 * kIdle, .first_byte = 5 * kIdle};
  auto race = held.race([&] { return start(auth::password_login(env, "kim@example.com", "pw 1234")); },
                        [&] { return start(auth::password_login(sibling_env, "kim@example.com", "pw 1234")); });
  // Checked before the dereference below: the race has no outcome for the call if its request did
  // not arrive.
  ASSERT_TRUE(race.call.has_value()) << "the request never reached the service";
  const Result<Json>& r = *race.call;
  ASSERT_FALSE(r) << "the sign-in outlasted its idle limit and got the answer";
  EXPECT_EQ(r.error().text, "error sending request for url (" + url("/api/auth/password/login") + ")");
  EXPECT_FALSE(race.sibling->get()) << "the sibling got an answer that never comes";
}

// Any string in "jwt" counts as a token, so neither the 401, nor the "error" beside it, nor the
// token being empty makes this a failure.
TEST_F(PasswordLogin, AnyStringTokenIsASuccess) {
  svc.on("POST", "/api/auth/password/login", [](const FakeRequest&) {
    return FakeResponse::json(401, {{"jwt", ""}, {"error", "ignored"}});
  });
  // The empty address and password are sent to the service as they are; the command does not
  // refuse them itself, as the recorded body shows further down.
  auto r = run(auth::password_login(env, "", ""));
  ASSERT_TRUE(r) << r.error().text;
  // /api/me refuses the empty token: the lookup still resolves, with nothing.
  EXPECT_EQ(*r, Json({{"jwt", ""}, {"orgId", ""}, {"name", ""}, {"email", ""}, {"wsName", "ORNAVE"}}));
  EXPECT_EQ(svc.requests_to("/api/me").at(0).header("authorization"), "Bearer ");
  EXPECT_EQ(svc.requests_to("/api/auth/password/login").at(0).body, R"({"client":"native","email":"","password":""})");
}

// Having a token is not enough. A lookup whose body cannot be decoded fails the whole sign-in,
// whereas a lookup that is merely refused, as in the test before, leaves the fields at their
// defaults.
TEST_F(PasswordLogin, AFailedLookupFailsTheSignIn) {
  svc.on("GET", "/api/me", [](const FakeRequest&) { return FakeResponse::text(502, "<html>bad gateway</html>"); });
  auto r = run(auth::password_login(env, "kim@example.com", "pw 1234"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error decoding response body");
}

class GoogleLogin : public AuthFixture {};

TEST_F(GoogleLogin, PkceRoundTripThroughTheBrowser) {
  // The second argument is the browser's Accept-Language; the page it gets at the end must be in
  // the first language named there.
  FakeBrowser browser(google_provider(*book), "ja-JP,ja;q=0.9");
  // env holds a plain pointer, so the browser has to live until the command has finished.
  env.launcher = &browser;
  auto r = run(auth::google_login(env));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kim_result());

  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string address = browser.opened()[0];
  // The fixed start is checked here and the fixed end below. What lies between them varies by
  // attempt: the port, the state and the code challenge.
  EXPECT_TRUE(address.starts_with(std::string(settings::kOauthAuthorizeUrl) + "?client_id=" +
                                  std::string(settings::kOauthClientId) + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_NE(address.find("&response_type=code&scope=openid%20email%20profile&state="), std::string::npos);
  EXPECT_TRUE(address.ends_with("&code_challenge_method=S256&access_type=online&prompt=select_account"));

  auto exchange = svc.requests_to("/api/auth/google/desktop");
  ASSERT_EQ(exchange.size(), 1u);
  Json body = exchange[0].json();
  // Exactly the four fields checked below; a fifth one would fail here.
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body["client_id"], settings::kOauthClientId);
  EXPECT_EQ(body["code"], "4/0A+code/1");  // "%2F" decoded, "+" kept
  EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 64u);
  const std::string redirect = body["redirect_uri"];
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:"));
  EXPECT_NE(address.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A" + redirect.substr(17) + "&"), std::string::npos);
  EXPECT_TRUE(exchange[0].body.starts_with("{\"client_id\":"));
  EXPECT_FALSE(exchange[0].header("authorization"));

  // The browser reads its page on its own, so the visit may end after the command has answered; it
  // is waited for before its parts are looked at.
  auto visit = browser.wait_visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->status, 200);
  EXPECT_NE(visit->head.find("\r\nContent-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_TRUE(visit->body.starts_with("<!DOCTYPE html><html lang=\"ja\">"));
  // The port is closed once the redirect has been answered.
  EXPECT_TRUE(port_closes(port_of(redirect)));
}

// Each of these requests carries a state parameter, so the listener takes it for the redirect: the
// browser gets its page and the attempt ends with an error. That differs from a request with no
// state at all, which is turned away while the attempt goes on.
TEST_F(GoogleLogin, RedirectsWithoutAnAcceptableCode) {
  struct Case {
    const char* what;
    std::function<std::string(std::string port, std::string state)> target;
  };
  const Case cases[] = {
      {"state in another case",
       [](std::string, std::string s) {
         // Changes the case of the first letter only, so that a state of "3fa" comes back as
         // "3Fa". The sign-in must fail, which shows that states are compared with regard to case.
         auto letter = std::find_if(s.begin(), s.end(),
                                    [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); });
         *letter = static_cast<char>(std::islower(static_cast<unsigned char>(*letter)) ? std::toupper(*letter)
                                                                                       : std::tolower(*letter));
         return "/?state=" + s + "&code=c";
       }},
      {"consent refused", [](std::string, std::string s) { return "/?error=access_denied&state=" + s; }},
      {"empty code", [](std::string, std::string s) { return "/?state=" + s + "&code="; }},
      {"code after a second question mark", [](std::string, std::string s) { return "/?state=" + s + "?code=c"; }},
  };
  for (const Case& c : cases) {
    // Plays the provider: it reads the redirect address and the state out of the address the
    // command opened, and returns the address the browser is to visit next. The redirect address
    // has no path, so the target can simply be appended.
    FakeBrowser browser([&](const std::string& address) -> std::optional<std::string> {
      auto q = auth::request_query(address);
      std::string redirect = *auth::query_param(q, "redirect_uri");
      return redirect + c.target(std::to_string(port_of(redirect)), *auth::query_param(q, "state"));
    });
    env.launcher = &browser;
    auto r = run(auth::google_login(env));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, "인증 코드를 받지 못했습니다.") << c.what;
    auto visit = browser.wait_visit();
    ASSERT_TRUE(visit) << c.what;
    EXPECT_EQ(visit->status, 200) << c.what;  // the page is served all the same
  }
  // Without an acceptable code there is nothing to exchange, so the service must not have been
  // asked.
  EXPECT_TRUE(svc.requests_to("/api/auth/google/desktop").empty());
}

TEST_F(GoogleLogin, ExchangeRefusals) {
  struct Case {
    Json answer;
    std::string error;
  };
  // Both texts are joined with ": " when both are strings. The description alone follows a fixed
  // prefix, the error alone stands by itself, even when empty, and with neither usable the prefix
  // is the whole text.
  const Case cases[] = {
      {{{"error", "invalid_grant"}, {"google_error_description", "Bad Request"}}, "invalid_grant: Bad Request"},
      {{{"google_error_description", "Bad Request"}}, "로그인 실패: Bad Request"},
      {{{"error", "invalid_grant"}}, "invalid_grant"},
      {{{"error", 3}, {"google_error_description", false}}, "로그인 실패"},
      {{{"error", ""}}, ""},
  };
  for (const Case& c : cases) {
    svc.on("POST", "/api/auth/google/desktop", [c](const FakeRequest&) { return FakeResponse::json(400, c.answer); });
    // A new browser and a new code for each case, as each pass is a complete sign-in that fails
    // only at the exchange.
    FakeBrowser browser(google_provider(*book));
    env.launcher = &browser;
    auto r = run(auth::google_login(env));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
  }
  // A token with status 400 and no user: a success with empty name and address.
  svc.on("POST", "/api/auth/google/desktop", [](const FakeRequest&) {
    // The name is a number here, so it is treated like a missing one and becomes empty, while the
    // workspace is still found with the token.
    return FakeResponse::json(400, {{"jwt", "jwt-kim"}, {"user", {{"name", 1}}}});
  });
  FakeBrowser browser(google_provider(*book));
  env.launcher = &browser;
  auto r = run(auth::google_login(env));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["name"], "");
  EXPECT_EQ((*r)["orgId"], "ws-2");
}

// The launcher's own text reaches the page unchanged, and at once: the clock is not advanced here,
// so the failure does not come from a time-out.
TEST_F(GoogleLogin, ABrowserThatCannotStart) {
  FakeBrowser browser(nullptr);
  browser.fail_with = "no default browser";
  env.launcher = &browser;
  auto r = run(auth::google_login(env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no default browser");
}

TEST_F(GoogleLogin, GivesUpAfter300SecondsWhileTheListenerLastsTo310) {
  FakeBrowser browser(nullptr);  // the user never finishes
  env.launcher = &browser;
  watch_opens(browser);
  auto pending = start(auth::google_login(env));
  // The clock may only be advanced once the attempt is waiting. Moved earlier, it would also move
  // the moment from which the 300 seconds are counted.
  ASSERT_TRUE(waits_started(1));
  const std::string redirect = *auth::query_param(auth::request_query(browser.opened()[0]), "redirect_uri");
  const unsigned short port = port_of(redirect);

  // Both sides of the limit are tried: at 299 s the command must still be pending after 300 ms of
  // real time, and one second more must end it.
  clock.advance(299s);
  EXPECT_FALSE(settles(pending, 300ms));
  clock.advance(1s);
  ASSERT_TRUE(settles(pending));
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "로그인 시간이 초과됐습니다.");

  // Between 300 and 310 seconds a late redirect still gets the page.
  Visit late = http_get(port, "/?state=x&code=y", {"Accept-Language: zh-CN"});
  EXPECT_EQ(late.status, 200);
  EXPECT_TRUE(late.body.starts_with("<!DOCTYPE html><html lang=\"zh\">"));
  // The clock still stands at 300 s, so it is the late redirect that closes the port, not the
  // limit of 310 s. Its state and code are made up, which does not matter to the page.
  EXPECT_TRUE(port_closes(port));
}

TEST_F(GoogleLogin, TheListenerClosesItsPortAt310Seconds) {
  FakeBrowser browser(nullptr);
  env.launcher = &browser;
  watch_opens(browser);
  auto pending = start(auth::google_login(env));
  ASSERT_TRUE(waits_started(1));
  const unsigned short port = port_of(*auth::query_param(auth::request_query(browser.opened()[0]), "redirect_uri"));
  // Shows that the port was open before the clock moved; otherwise the check after it would also
  // pass for a listener that had never been there.
  EXPECT_TRUE(port_open(port));
  // One step past both limits: the listener closes its port without having seen a redirect, and
  // the command reports its own time-out.
  clock.advance(310s);
  EXPECT_TRUE(port_closes(port));
  ASSERT_TRUE(settles(pending));
  EXPECT_EQ(pending.get().error().text, "로그인 시간이 초과됐습니다.");
}

TEST_F(GoogleLogin, TwoAttemptsAtOnceKeepTheirOwnListeners) {
  FakeBrowser idle(nullptr);
  env.launcher = &idle;
  watch_opens(idle);
  auto first = start(auth::google_login(env));
  auto second = start(auth::google_login(env));
  ASSERT_TRUE(waits_started(2));
  auto opened = idle.opened();
  // The addresses are in the order in which the browsers were opened, which need not be the order
  // of the two starts. Nothing here tells which of the futures belongs to q1.
  auto q0 = auth::request_query(opened[0]);
  auto q1 = auth::request_query(opened[1]);
  EXPECT_NE(*auth::query_param(q0, "redirect_uri"), *auth::query_param(q1, "redirect_uri"));
  EXPECT_NE(*auth::query_param(q0, "state"), *auth::query_param(q1, "state"));
  // Answer one attempt only (whichever opened its browser second); the other
  // keeps waiting.
  std::string code = book->issue_google_code(*auth::query_param(q1, "code_challenge"));
  std::string r1 = *auth::query_param(q1, "redirect_uri");
  // The code is percent-encoded so that decoding the query gives back exactly the one issued; the
  // state must be the one of this same attempt.
  EXPECT_EQ(
      http_get(port_of(r1), "/?state=" + *auth::query_param(q1, "state") + "&code=" + url::percent_encode(code)).status,
      200);
  auto until = std::chrono::steady_clock::now() + 60s;
  // Asks both futures in turn, 20 ms each, until one has its answer, because it is not known which
  // attempt was redirected. The 60 s only keep a failure from hanging the test.
  while (!settles(first, 20ms) && !settles(second, 20ms) && std::chrono::steady_clock::now() < until) {
  }
  const bool first_answered = settles(first, 0ms);
  auto& answered = first_answered ? first : second;
  auto& waiting = first_answered ? second : first;
  ASSERT_TRUE(settles(answered));
  auto ok = answered.get();
  EXPECT_TRUE(ok) << ok.error().text;
  // The redirect to one listener must not wake the other attempt, which then ends by its own
  // time-out once the clock has moved on.
  EXPECT_FALSE(settles(waiting, 200ms));
  clock.advance(300s);
  ASSERT_TRUE(settles(waiting));
  EXPECT_EQ(waiting.get().error().text, "로그인 시간이 초과됐습니다.");
}

class AppleLogin : public AuthFixture {};

// Differs from the code sign-in in three ways checked below: the service is first asked whether it
// is configured, the browser is sent to the service itself with only a port, and what comes back
// is a token to exchange.
TEST_F(AppleLogin, OneTimeTokenRoundTrip) {
  FakeBrowser browser(apple_provider(*book), "");
  env.launcher = &browser;
  auto r = run(auth::apple_login(env));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kim_result());
  const std::string address = browser.opened().at(0);
  const std::string prefix = svc.base_url() + "/api/auth/apple/start?mode=desktop&port=";
  ASSERT_TRUE(address.starts_with(prefix));
  // Only digits follow "port=", so the port is the last thing in the address.
  EXPECT_EQ(address.substr(prefix.size()).find_first_not_of("0123456789"), std::string::npos);
  // The configuration check is the first request of all, before the exchange and the lookup.
  EXPECT_EQ(svc.requests().at(0).target, "/api/auth/apple/start?check=1");
  auto exchange = svc.requests_to("/api/auth/apple/desktop/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  // "%2B" stays encoded in the body, unlike the code of the other sign-in, which is decoded before
  // it is sent on.
  EXPECT_EQ(exchange[0].body, R"({"ott":"ott-1%2Bx"})");  // the token exactly as it arrived
  auto visit = browser.wait_visit();
  ASSERT_TRUE(visit);
  // With an empty Accept-Language the page falls back to English.
  EXPECT_TRUE(visit->body.starts_with("<!DOCTYPE html><html lang=\"en\">"));
  EXPECT_EQ(svc.connections(), 1u);  // check, exchange and lookup on one client
}

TEST_F(AppleLogin, OnlyTrueMeansConfigured) {
  FakeBrowser browser(apple_provider(*book));
  env.launcher = &browser;
  // Only the JSON value true counts. The string "true", the number 1, a missing key, null and an
  // array all read as not configured, without being decoding errors.
  for (const char* answer :
       {R"({"configured":"true"})", R"({"configured":false})", R"({"configured":1})", "{}", "null", "[true]"}) {
    svc.on("GET", "/api/auth/apple/start", [answer](const FakeRequest&) { return FakeResponse::text(200, answer); });
    auto r = run(auth::apple_login(env));
    ASSERT_FALSE(r) << answer;
    EXPECT_EQ(r.error().text, "apple_not_configured") << answer;
  }
  // The check comes before the launch: an unconfigured service must not cause a browser window.
  EXPECT_TRUE(browser.opened().empty());
  // A body that is not JSON is kept apart from "not configured" and reported as a decoding error.
  svc.on("GET", "/api/auth/apple/start", [](const FakeRequest&) { return FakeResponse::text(200, "<html>"); });
  EXPECT_EQ(run(auth::apple_login(env)).error().text, "error decoding response body");
}

// The status of the check is not looked at. A 500 whose body says configured lets the sign-in go
// on to its end.
TEST_F(AppleLogin, AServerErrorThatSaysConfiguredGoesOn) {
  svc.on("GET", "/api/auth/apple/start", [](const FakeRequest&) {
    return FakeResponse::json(500, {{"configured", true}});
  });
  FakeBrowser browser(apple_provider(*book));
  env.launcher = &browser;
  EXPECT_TRUE(run(auth::apple_login(env)));
}

TEST_F(AppleLogin, ARedirectWithoutAToken) {
  FakeBrowser browser([](const std::string& a) -> std::optional<std::string> {
    // "ott=" with an empty value is taken for the redirect and ends the attempt, while "ott"
    // without the equals sign is turned away by the listener. The path "/done" makes no
    // difference.
    return "http://127.0.0.1:" + *auth::query_param(auth::request_query(a), "port") + "/done?ott=";
  });
  env.launcher = &browser;
  auto r = run(auth::apple_login(env));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "인증 정보를 받지 못했습니다.");
}

TEST_F(AppleLogin, ExchangeRefusals) {
  struct Case {
    Json answer;
    std::string error;
  };
  // The same order as in the password login: a string "error" wins, even when empty, and a "jwt"
  // that is no string gives the sign-in's general error.
  for (const Case& c : {Case{{{"error", "invalid_ott"}}, "invalid_ott"}, Case{{{"error", ""}}, ""},
                        Case{{{"jwt", false}}, "apple_login_failed"}}) {
    svc.on("POST", "/api/auth/apple/desktop/exchange",
           [c](const FakeRequest&) { return FakeResponse::json(401, c.answer); });
    FakeBrowser browser(apple_provider(*book));
    env.launcher = &browser;
    auto r = run(auth::apple_login(env));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST_F(AppleLogin, TheTokenListenerIsBoundedToo) {
  FakeBrowser browser(nullptr);
  env.launcher = &browser;
  watch_opens(browser);
  auto pending = start(auth::apple_login(env));
  ASSERT_TRUE(waits_started(1));
  const std::string address = browser.opened()[0];
  // The port is the last parameter of the address, so what follows the last "=" is the number.
  const auto port = static_cast<unsigned short>(std::stoi(address.substr(address.rfind('=') + 1)));
  clock.advance(300s);
  ASSERT_TRUE(settles(pending));
  EXPECT_EQ(pending.get().error().text, "로그인 시간이 초과됐습니다.");
  // At 300 s the command has given up but the listener is still there; the ten seconds added next
  // reach its own limit of 310 s.
  EXPECT_TRUE(port_open(port));
  clock.advance(10s);
  EXPECT_TRUE(port_closes(port));
}

// What reaches a listener before the browser's redirect (a page of another
// site through a name that resolves to the loopback address, a probe without
// the redirect's parameter, a page's image or fetch) is turned away with 404,
// and the attempt goes on to sign in with the redirect that follows. A stray
// request taken for the redirect would end the attempt with another result.
class ListenerDoor : public AuthFixture {};

TEST_F(ListenerDoor, OnlyTheBrowsersRedirectIsTaken) {
  using Build = std::function<std::string(const std::string& port, const std::string& target)>;
  // Writes the header lines exactly as given and adds none, so a request can leave out Host or
  // send it twice.
  auto get = [](std::string target, std::vector<std::string> headers) {
    std::string r = "GET " + target + " HTTP/1.1\r\n";
    for (const auto& h : headers) r += h + "\r\n";
    return r + "\r\n";
  };
  struct Stray {
    const char* what;
    Build request;
  };
  // Each request gets the listener's port and the target of the true redirect. Most carry that
  // valid target and are wrong only in their Host or Sec-Fetch-Dest, so the target alone must not
  // get them in. The rest have a correct Host but lack the parameter the listener needs.
  const std::vector<Stray> strays = {
      {"another site's name",
       [&](const std::string& p, const std::string&) {
         return get("/?ott=ATTACKER-CHOSEN", {"Host: attacker.example:" + p, "Origin: https://attacker.example"});
       }},
      {"another site's name, the redirect's own query",
       [&](const std::string& p, const std::string& t) { return get(t, {"Host: attacker.example:" + p}); }},
      {"another port",
       [&](const std::string& p, const std::string& t) {
         return get(t, {"Host: 127.0.0.1:" + std::to_string(std::stoi(p) + 1)});
       }},
      {"no Host", [&](const std::string&, const std::string& t) { return get(t, {}); }},
      {"localhost, another port",
       [&](const std::string& p, const std::string& t) {
         return get(t, {"Host: localhost:" + std::to_string(std::stoi(p) + 1)});
       }},
      {"LOCALHOST, another port",
       [&](const std::string& p, const std::string& t) {
         // The name is matched without regard to case, but the port must still be the listener's
         // own.
         return get(t, {"Host: LOCALHOST:" + std::to_string(std::stoi(p) + 1)});
       }},
      {"a name ending in localhost",
       [&](const std::string& p, const std::string& t) { return get(t, {"Host: attacker-LOCALHOST:" + p}); }},
      {"a second Host",
       [&](const std::string& p, const std::string& t) {
         // The first Host is correct; the second one alone must be enough to turn the request
         // away.
         return get(t, {"Host: 127.0.0.1:" + p, "Host: attacker.example"});
       }},
      {"no query",
       [&](const std::string& p, const std::string&) { return get("/favicon.ico", {"Host: 127.0.0.1:" + p}); }},
      {"no state", [&](const std::string& p, const std::string&) { return get("/?code=c", {"Host: 127.0.0.1:" + p}); }},
      {"an ott without a value",
       [&](const std::string& p, const std::string&) { return get("/done?ott", {"Host: 127.0.0.1:" + p}); }},
      {"a page's image",
       [&](const std::string& p, const std::string& t) {
         return get(t, {"Host: 127.0.0.1:" + p, "Sec-Fetch-Dest: image"});
       }},
      {"a page's fetch",
       [&](const std::string& p, const std::string& t) {
         // The field name is in small letters here, as names of header fields have no case.
         return get(t, {"Host: 127.0.0.1:" + p, "sec-fetch-dest: empty"});
       }},
      {"a frame", [&](const std::string& p, const std::string& t) {
         return get(t, {"Host: 127.0.0.1:" + p, "Sec-Fetch-Dest: iframe"});
       }}};

  struct Attempt {
    const char* what;
    // A function that makes the command, not the command itself, so that it is created after
    // env.launcher has been set for this attempt.
    std::function<Task()> command;
    FakeBrowser::Script provider;
  };
  const Attempt attempts[] = {{"google", [&] { return auth::google_login(env); }, google_provider(*book)},
                              {"apple", [&] { return auth::apple_login(env); }, apple_provider(*book)}};
  for (const Attempt& a : attempts) {
    std::vector<int> statuses;
    // Runs while the command waits for its redirect. The provider is asked once, for the address
    // that will work; all the stray requests go to the listener first, and only then is the
    // address returned for the browser to visit.
    FakeBrowser browser([&](const std::string& address) -> std::optional<std::string> {
      auto redirect = a.provider(address);
      const std::string port = std::to_string(port_of(*redirect));
      for (const Stray& s : strays) {
        try {
          statuses.push_back(raw_exchange(port_of(*redirect), s.request(port, target_of(*redirect))).status);
        } catch (const std::system_error&) {
          statuses.push_back(0);  // the listener had closed: an earlier request was taken
        }
      }
      return redirect;
    });
    env.launcher = &browser;
    auto r = run(a.command());
    ASSERT_TRUE(r) << a.what << ": " << r.error().text;
    EXPECT_EQ(*r, kim_result()) << a.what;
    auto visit = browser.wait_visit();
    ASSERT_TRUE(visit) << a.what;
    EXPECT_EQ(visit->status, 200) << a.what;
    // The count is checked before the statuses are indexed in step with the strays.
    ASSERT_EQ(statuses.size(), strays.size()) << a.what;
    for (std::size_t i = 0; i < strays.size(); ++i) EXPECT_EQ(statuses[i], 404) << a.what << ": " << strays[i].what;
  }
  // One exchange for each sign-in over the whole test: no stray request led to one of its own.
  EXPECT_EQ(svc.requests_to("/api/auth/apple/desktop/exchange").size(), 1u);
  EXPECT_EQ(svc.requests_to("/api/auth/google/desktop").size(), 1u);
}

// A browser that does not start ends the command at once, and its listener
// with it: no port, thread or descriptor of the attempt outlives the answer.
class FailedLaunches : public AuthFixture {};

TEST_F(FailedLaunches, GiveTheirDescriptorsBack) {
  // The desktop's own launcher where no program handles https addresses.
  const std::string empty = ::testing::TempDir() + "/no-handlers";
  std::filesystem::create_directories(empty);
  // Programs that handle an address are looked up through these directories; with all four
  // pointing to an empty one, the launcher finds none.
  for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
    ::setenv(var, empty.c_str(), 1);
  }
  auto desktop = make_desktop_browser_launcher();
  FakeBrowser refusing(nullptr);
  refusing.fail_with = "Operation not supported";

  struct Case {
    const char* what;
    BrowserLauncher* launcher;
    bool google;
  };
  const Case cases[] = {{"google, no handler", desktop.get(), true},
                        {"apple, no handler", desktop.get(), false},
                        {"google, refused", &refusing, true},
                        {"apple, refused", &refusing, false}};
  // The launcher is set before the command is created, and only the chosen one of the two commands
  // is made.
  auto attempt = [&](const Case& c) {
    env.launcher = c.launcher;
    return run(c.google ? auth::google_login(env) : auth::apple_login(env));
  };
  // Whatever the first calls set up for good (the runtime's threads, the TLS
  // library) is counted in the baseline.
  for (const Case& c : cases) (void)attempt(c);
  const std::size_t baseline = open_descriptors();
  // Twelve failed launches in all. A single descriptor left behind by one of them would keep the
  // count above the baseline.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      auto r = attempt(c);
      ASSERT_FALSE(r) << c.what;
      EXPECT_FALSE(r.error().text.empty()) << c.what;
      // Waited for, because the listener may be torn down shortly after the command has answered.
      // Fewer than the baseline is fine too, as something counted there may have closed since.
      EXPECT_TRUE(eventually([&] { return open_descriptors() <= baseline; }))
          << c.what << ": " << open_descriptors() << " descriptors, " << baseline << " before";
    }
  }
}

// A sign-in waiting for the browser holds no thread that file writes and
// package checks need: with more attempts pending than the blocking pool has
// threads, a job posted there still runs at once.
class PendingSignIns : public AuthFixture {};

TEST_F(PendingSignIns, LeaveTheBlockingPoolFree) {
  FakeBrowser idle(nullptr);
  env.launcher = &idle;
  watch_opens(idle);
  std::vector<std::future<Result<Json>>> pending;
  // Four attempts of each kind, taken in turn, so both waits are covered.
  for (int i = 0; i < 8; ++i) pending.push_back(start(i % 2 == 0 ? auth::google_login(env) : auth::apple_login(env)));
  ASSERT_TRUE(waits_started(8));

  // Shared with the posted job, which may still run after this test has given up waiting for it.
  auto ran = std::make_shared<std::promise<void>>();
  asio::post(runtime.blocking(), [ran] { ran->set_value(); });
  // Must come before the clock is advanced: only while all eight attempts are still pending does
  // the job's running show that they hold no thread of the pool.
  EXPECT_EQ(ran->get_future().wait_for(60s), std::future_status::ready);

  // The clock has not moved since the attempts started, so one step brings all of them to their
  // limit.
  clock.advance(300s);
  for (auto& p : pending) {
    ASSERT_TRUE(settles(p));
    EXPECT_EQ(p.get().error().text, "로그인 시간이 초과됐습니다.");
  }
}

}  // namespace
}  // namespace ornave::testing
