// The request convention's failure texts, each against the fake service over
// real TLS.
#include <gtest/gtest.h>

#include "net/net_fixture.h"

namespace ornave::testing {
namespace {

using net::ServiceRequest;
using net::StatusCheck;

// gtest builds a new fixture for each test, so handlers and recorded requests do not carry over
// from one test to the next.
class FailureTexts : public NetFixture {};

TEST_F(FailureTexts, ControlBytesInAHeaderValueFailBeforeAnythingIsSent) {
  svc.on("GET", "/api/me", [](const FakeRequest&) { return FakeResponse::json(200, {{"ok", true}}); });
  // The explicit length 3 keeps the NUL inside the string; a plain literal would stop at "a". The
  // last value would start a second header line if it were sent as it stands.
  for (const std::string& jwt :
       std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x01", "tok\x7f", "x\r\nX-Injected: 1"}) {
    auto r = json(ServiceRequest{.url = url("/api/me"), .jwt = jwt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "builder error");
  }
  // Checked before the accepted token below is sent, since that request does reach the service.
  EXPECT_TRUE(svc.requests().empty());
  // A tab and bytes above 0x7F are legal in a header value.
  EXPECT_TRUE(json(ServiceRequest{.url = url("/api/me"), .jwt = "a\tb\xC3\xA9"}));
}

TEST_F(FailureTexts, AddressesThatCannotBeUsed) {
  // The second address is well formed, so it is the plain http scheme that gets refused. Had a
  // connection been tried and failed, the text would begin with "error sending request" instead.
  for (const std::string& bad :
       std::vector<std::string>{"not a url", "http://127.0.0.1:1/api/me", "ftp://127.0.0.1/api/me", ""}) {
    auto r = json(ServiceRequest{.url = bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "builder error") << bad;
  }
}

TEST_F(FailureTexts, NoAnswerNamesTheAddress) {
  // A port that nobody listens on: take one and close it again.
  unsigned short dead;
  {
    FakeService gone;
    dead = gone.port();
  }
  // The query holds an escaped space, so the comparison below also shows that the address is
  // quoted with its escapes intact.
  std::string u = "https://127.0.0.1:" + std::to_string(dead) + "/api/me?ws=a%20b";
  auto r = json(ServiceRequest{.url = u, .jwt = "secret-token"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + u + ")");
  EXPECT_EQ(r.error().text.find("secret-token"), std::string::npos);

  svc.on("GET", "/api/closed", [](const FakeRequest&) {
    FakeResponse f;
    // Here the connection is accepted and then closed without an answer, which must read the same
    // as a refused connection.
    f.fault = FakeResponse::Fault::CloseAtOnce;
    return f;
  });
  r = json(ServiceRequest{.url = url("/api/closed")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + url("/api/closed") + ")");
}

TEST_F(FailureTexts, AnUntrustedCertificateIsASendFailure) {
  env.ca_file.clear();  // the system's anchors do not know the test CA
  auto r = json(ServiceRequest{.url = url("/api/me")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error sending request for url (" + url("/api/me") + ")");
  // The TLS handshake fails before any HTTP is sent, so the service records nothing.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(FailureTexts, StatusFailuresCarryCodeReasonAndAddress) {
  // In text, % marks the place where the requested address goes.
  struct Case {
    int status;
    std::string reason;  // as sent; empty: the standard phrase
    std::string text;
  };
  // 499 and 599 have no standard phrase and get a placeholder, while the 503 row shows that a
  // reason sent by the service wins over the standard one. Codes in the 400s read as client
  // errors, those in the 500s as server errors.
  const Case cases[] = {
      {404, "", "HTTP status client error (404 Not Found) for url (%)"},
      {401, "", "HTTP status client error (401 Unauthorized) for url (%)"},
      {400, "", "HTTP status client error (400 Bad Request) for url (%)"},
      {499, "", "HTTP status client error (499 <unknown status code>) for url (%)"},
      {500, "", "HTTP status server error (500 Internal Server Error) for url (%)"},
      {503, "Down For Lunch", "HTTP status server error (503 Down For Lunch) for url (%)"},
      {599, "", "HTTP status server error (599 <unknown status code>) for url (%)"},
  };
  for (const Case& c : cases) {
    // Each round registers the same path again, so the test relies on the latest handler being the
    // one that answers. The row is captured by value.
    svc.on("GET", "/api/org/positions", [c](const FakeRequest&) {
      auto r = FakeResponse::json(c.status, {{"error", "from the service"}});
      r.reason = c.reason;
      return r;
    });
    std::string u = url("/api/org/positions?ws=w%201");
    auto r = json(ServiceRequest{.url = u, .jwt = "t"});
    ASSERT_FALSE(r) << c.status;
    std::string want = c.text;
    // The marker is found before the address is put in, and one character is replaced, so the % of
    // "%20" inside the address stays untouched.
    want.replace(want.find('%'), 1, u);
    EXPECT_EQ(r.error().text, want);
  }
}

TEST_F(FailureTexts, BodiesThatAreNotExactlyOneJsonValue) {
  struct Case {
    int status;
    std::string body;
  };
  // 204 and 304 are neither 4xx nor 5xx, so they pass the status check and fail only because an
  // empty body is not JSON. In the last row the length 15 is 7 bytes, the NUL and 7 more; without
  // it the literal would end after the first object and decode cleanly.
  const Case cases[] = {
      {200, "<html><body>gateway</body></html>"},
      {200, ""},
      {204, ""},
      {304, ""},
      {200, "\xEF\xBB\xBF{\"a\":1}"},  // a byte-order mark is not white space
      {200, "{} {}"},
      {200, "{\"a\":1"},
      {200, "   "},
      {200, std::string("{\"a\":1}\0{\"a\":2}", 15)},  // a NUL byte ends nothing: what follows counts
  };
  for (const Case& c : cases) {
    svc.on("GET", "/api/x", [c](const FakeRequest&) { return FakeResponse::text(c.status, c.body); });
    auto r = json(ServiceRequest{.url = url("/api/x")});
    ASSERT_FALSE(r) << c.status << " " << c.body;
    EXPECT_EQ(r.error().text, "error decoding response body");
  }
}

TEST_F(FailureTexts, JsonIsReadWhateverTheContentType) {
  // White space on both sides of the value is allowed, unlike the second value or the byte-order
  // mark in the test above.
  svc.on("GET", "/api/x", [](const FakeRequest&) { return FakeResponse::text(200, " \n{\"a\":[1,2]}\t\r\n"); });
  auto r = json(ServiceRequest{.url = url("/api/x")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, Json({{"a", {1, 2}}}));
}

TEST_F(FailureTexts, NoStatusCheckReadsTheBodyOfAnyStatus) {
  svc.on("GET", "/api/me", [](const FakeRequest&) { return FakeResponse::json(401, {{"error", "expired"}}); });
  // With the default check this 401 would become a "HTTP status client error" text and the body's
  // own message would be lost.
  auto r = json(ServiceRequest{.url = url("/api/me")}, StatusCheck::None);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["error"], "expired");
}

TEST_F(FailureTexts, AConnectionDroppedInTheBody) {
  svc.on("GET", "/api/cut", [](const FakeRequest&) {
    auto r = FakeResponse::json(200, {{"payload", std::string(4000, 'x')}});
    // The head has already arrived when the connection drops, so the failure is one of reading the
    // body, not of sending the request.
    r.fault = FakeResponse::Fault::DropMidBody;
    return r;
  });
  auto r = json(ServiceRequest{.url = url("/api/cut")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error reading response body for url (" + url("/api/cut") + ")");
}

// /api/hop?n=K redirects to /api/hop?n=K-1 until n=0 answers.
void install_hops(FakeService& svc) {
  svc.on("GET", "/api/hop", [](const FakeRequest& r) {
    // A request without n counts as n=0 and is answered at once.
    int n = std::stoi(r.query_value("n").value_or("0"));
    if (n == 0) return FakeResponse::json(200, {{"arrived", true}});
    return FakeResponse::redirect(302, "/api/hop?n=" + std::to_string(n - 1));
  });
}

TEST_F(FailureTexts, TenRedirectsAreFollowedAndTheEleventhFails) {
  install_hops(svc);
  // Requests go out for n=10 down to n=0: ten redirects, then the answer.
  auto ok = json(ServiceRequest{.url = url("/api/hop?n=10")});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ((*ok)["arrived"], true);

  // Forgets the first chain, so that the count below covers the second one alone.
  svc.clear_requests();
  auto r = json(ServiceRequest{.url = url("/api/hop?n=11")});
  ASSERT_FALSE(r);
  // Requests for n=11 down to n=1 make eleven. The answer to n=1 is the eleventh redirect, so n=1
  // is the address named and n=0 is never asked for.
  EXPECT_EQ(r.error().text, "error following redirect for url (" + url("/api/hop?n=1") + ")");
  EXPECT_EQ(svc.requests().size(), 11u);
}

TEST_F(FailureTexts, ARedirectAwayFromHttpsIsNotFollowed) {
  svc.on("GET", "/api/plain", [this](const FakeRequest&) {
    // Host and port stay the same and only the scheme changes, so the refusal can't be put down to
    // a different host. The single recorded request shows that the target was not asked.
    return FakeResponse::redirect(301, "http://127.0.0.1:" + std::to_string(svc.port()) + "/api/me");
  });
  auto r = json(ServiceRequest{.url = url("/api/plain")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "error following redirect for url (" + url("/api/plain") + ")");
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(FailureTexts, AnUnfollowedRedirectPassesTheStatusCheck) {
  // 300 is not followed; with a JSON body it is an answer like any other.
  svc.on("GET", "/api/multi", [](const FakeRequest&) {
    auto r = FakeResponse::json(300, {{"choices", 2}});
    // The Location header is there to show that its presence alone does not cause a redirect to be
    // followed.
    r.headers.emplace_back("Location", "/elsewhere");
    return r;
  });
  auto r = json(ServiceRequest{.url = url("/api/multi")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ((*r)["choices"], 2);
}

}  // namespace
}  // namespace ornave::testing
