// What goes on the wire: address encoding, headers, bodies, and how a
// redirect treats the method and the credentials.
#include <gtest/gtest.h>

#include "net/net_fixture.h"

namespace ornave::testing {
namespace {

using net::QueryPair;
using net::service_url;
using net::ServiceRequest;

class RequestShape : public NetFixture {
 protected:
  void SetUp() override {
    svc.on_prefix("*", "/api/", [](const FakeRequest&) { return FakeResponse::json(200, nlohmann::json::object()); });
  }
};

TEST(ServiceUrl, EncodesQueryValuesAndPathSegments) {
  const std::string org = " &/\xC3\xA9~*";  // space, ampersand, slash, é, tilde, asterisk
  EXPECT_EQ(service_url("https://h", "/api/org/positions", {{"ws", org}}),
            "https://h/api/org/positions?ws=%20%26%2F%C3%A9~%2A");
  EXPECT_EQ(service_url("https://h", "/api/me", {{.key = "ws", .value = org, .form_encoded = true}}),
            "https://h/api/me?ws=+%26%2F%C3%A9%7E*");
  EXPECT_EQ(service_url("https://h", "/api/db-grants", {{"orgId", ""}}), "https://h/api/db-grants?orgId=");
  EXPECT_EQ(service_url("https://h", "/api/x", {{"a", "1"}, {"b", "2"}}), "https://h/api/x?a=1&b=2");
  EXPECT_EQ(service_url("https://h", "/api/me"), "https://h/api/me");
  EXPECT_EQ("/api/org/departments/" + net::path_segment("") + "?ws=", "/api/org/departments/?ws=");
  EXPECT_EQ(net::path_segment("."), "%2E");
  EXPECT_EQ(net::path_segment(".."), "%2E%2E");
  EXPECT_EQ(net::path_segment("a/b c"), "a%2Fb%20c");
}

TEST_F(RequestShape, TheServiceSeesTheEncodedQueryUnchanged) {
  const std::string org = " &/\xC3\xA9~*";
  ASSERT_TRUE(
      json(ServiceRequest{.url = service_url(svc.base_url(), "/api/org/positions", {{"ws", org}}), .jwt = "t"}));
  ASSERT_TRUE(json(ServiceRequest{
      .url = service_url(svc.base_url(), "/api/me", {{.key = "ws", .value = org, .form_encoded = true}}), .jwt = "t"}));
  ASSERT_TRUE(json(ServiceRequest{
      .url = service_url(svc.base_url(), "/api/org/departments/" + net::path_segment(""), {{"ws", ""}}), .jwt = "t"}));
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/org/positions?ws=%20%26%2F%C3%A9~%2A");
  EXPECT_EQ(reqs[1].target, "/api/me?ws=+%26%2F%C3%A9%7E*");
  EXPECT_EQ(reqs[2].target, "/api/org/departments/?ws=");
}

TEST_F(RequestShape, HeadersOfTheConvention) {
  ASSERT_TRUE(json(ServiceRequest{.method = "GET", .url = url("/api/me"), .jwt = "abc.def"}));
  ASSERT_TRUE(json(ServiceRequest{.url = url("/api/me"), .jwt = ""}));
  ASSERT_TRUE(json(ServiceRequest{.url = url("/api/auth/password/login")}));
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer abc.def");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_FALSE(reqs[0].header("user-agent"));
  EXPECT_FALSE(reqs[0].header("accept-encoding"));
  EXPECT_FALSE(reqs[0].header("content-type"));
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer ");
  EXPECT_FALSE(reqs[2].header("authorization"));
}

TEST_F(RequestShape, JsonBodiesAreCompactWithKeysInByteOrder) {
  Json body = Json::parse(R"({"zeta":1,"Alpha":{"b":[1,{"y":2,"x":1}],"a":null},"email":"\u00e9"})");
  ASSERT_TRUE(json(ServiceRequest{.method = "POST", .url = url("/api/org/positions"), .jwt = "t", .body = body}));
  ASSERT_TRUE(json(
      ServiceRequest{.method = "PATCH", .url = url("/api/org/departments/d"), .jwt = "t", .body = Json::object()}));
  ASSERT_TRUE(json(ServiceRequest{.method = "DELETE", .url = url("/api/db-grants"), .jwt = "t"}));
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{\"Alpha\":{\"a\":null,\"b\":[1,{\"x\":1,\"y\":2}]},\"email\":\"\xC3\xA9\",\"zeta\":1}");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_FALSE(reqs[0].header("expect"));
  EXPECT_EQ(reqs[1].method, "PATCH");
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[2].method, "DELETE");
  EXPECT_EQ(reqs[2].body, "");
}

TEST_F(RequestShape, LargeBodiesGoWithoutExpectContinue) {
  Json body = {{"audio", std::string(3 << 20, 'A')}};
  ASSERT_TRUE(json(ServiceRequest{.method = "POST", .url = url("/api/upload"), .body = body}));
  auto reqs = svc.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body.size(), to_compact(body).size());
  EXPECT_FALSE(reqs[0].header("expect"));
}

TEST_F(RequestShape, AuthorizationStaysWithItsOrigin) {
  svc.on("GET", "/api/same", [](const FakeRequest&) { return FakeResponse::redirect(302, "/api/target"); });
  svc.on("GET", "/api/away",
         [this](const FakeRequest&) { return FakeResponse::redirect(307, svc.other_origin_url() + "/api/target"); });
  ASSERT_TRUE(json(ServiceRequest{.url = url("/api/same"), .jwt = "t1"}));
  ASSERT_TRUE(json(ServiceRequest{.url = url("/api/away"), .jwt = "t2"}));
  auto hits = svc.requests_to("/api/target");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].header("authorization"), "Bearer t1");
  EXPECT_EQ(hits[1].header("host"), "localhost:" + std::to_string(svc.port()));
  EXPECT_FALSE(hits[1].header("authorization"));
}

TEST_F(RequestShape, RedirectsTreatMethodAndBodyByStatus) {
  struct Case {
    int status;
    std::string method_after;
    bool body_kept;
  };
  for (const Case& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                        Case{307, "POST", true}, Case{308, "POST", true}}) {
    svc.clear_requests();
    svc.on("POST", "/api/moved", [c](const FakeRequest&) { return FakeResponse::redirect(c.status, "/api/new"); });
    ASSERT_TRUE(json(ServiceRequest{.method = "POST", .url = url("/api/moved"), .body = Json{{"k", 1}}}));
    auto hits = svc.requests_to("/api/new");
    ASSERT_EQ(hits.size(), 1u) << c.status;
    EXPECT_EQ(hits[0].method, c.method_after) << c.status;
    EXPECT_EQ(hits[0].body, c.body_kept ? "{\"k\":1}" : "") << c.status;
    EXPECT_EQ(hits[0].header("content-type").has_value(), c.body_kept) << c.status;
  }
}

}  // namespace
}  // namespace ornave::testing
