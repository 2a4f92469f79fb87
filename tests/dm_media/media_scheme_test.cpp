// The media answers against the fake service: the id check, the credentials,
// what goes upstream (headers, range filter), what comes back (status, the
// fixed header set, body), every failure path, and the log lines.
#include "dm_media/media_scheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "dm_media/media_fetch.h"
#include "dm_media/media_test_env.h"
#include "net/peak_heap.h"

namespace ornave {
namespace {

using testing::FakeRequest;
using testing::FakeResponse;
using testing::MediaEnv;
using testing::serve_and_wait;

// The route is registered without a query, and a request for this path with "?msg=..." behind it
// still reaches the handler.
constexpr const char* kImagePath = "/api/dm/messages/image";

using Heads = std::vector<std::pair<std::string, std::string>>;

// Order, duplicates and the case of the names are all kept, so comparing the result with a Heads
// literal checks the exact list and not just that certain headers are present.
Heads names_and_values(const MediaAnswer& a) {
  Heads out;
  for (const auto& h : a.headers) out.emplace_back(h.name, h.value);
  return out;
}

// Each test gets a new fixture and so its own fake service and credentials. Until a test replaces
// them, the token is "tok" and the workspace is "ws1"; several expectations below rely on those
// two values.
class MediaSchemeTest : public ::testing::Test {
 protected:
  // The environment belongs to the process and outlives the fixture, so a switch left on would
  // make later tests log. TearDown also runs after a failed ASSERT.
  void TearDown() override { unsetenv("ORNAVE_MEDIA_LOG"); }
  // The lambda captures by copy because it runs after this function has returned. Calling this
  // again for the same route replaces the earlier answer, which the summary line test uses.
  void serve_body(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    m_.service.on("GET", kImagePath, [=](const FakeRequest&) {
      FakeResponse r;
      r.status = status;
      r.headers = headers;
      r.body = body;
      return r;
    });
  }
  // The two empty fields are the origin and the range, in that order; tests that need either one
  // write out the braces themselves.
  MediaRequest req(std::string path) { return MediaRequest{std::move(path), std::nullopt, std::nullopt}; }

  MediaEnv m_;
};

TEST_F(MediaSchemeTest, BadAddressesAnswer400WithTheOriginOnlyAndLogNothing) {
  // The log is switched on so that the empty stderr below shows that a refused address logs
  // nothing, and not merely that logging was off.
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  ::testing::internal::CaptureStderr();
  // Leading slashes are dropped before the id is checked, so "/" and "///" both leave an empty id.
  // The others fail on an inner slash, a dot, an escape that decodes to non-ASCII bytes, an escape
  // cut short, and a length of 129.
  for (std::string path : std::vector<std::string>{"", "/", "///", "/abc/def", "/ab.cd", "/%C3%A9", "/ab%2",
                                                   "/" + std::string(129, 'a')}) {
    auto s = serve_and_wait(m_.env, req(path));
    EXPECT_EQ(s.calls, 1) << path;
    EXPECT_EQ(s.answer.status, 400) << path;
    EXPECT_EQ(names_and_values(s.answer), (Heads{{"Access-Control-Allow-Origin", "*"}})) << path;
    EXPECT_EQ(s.answer.body, "") << path;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(m_.service.requests().empty());
}

TEST_F(MediaSchemeTest, MissingCredentialsAnswer401AndSayNoSession) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  // Only the first element names its type, and the braces after it take theirs from it. The cases
  // are both values missing, then the workspace alone, then the token alone: having one of the two
  // is not enough.
  for (auto [jwt, ws] : {std::pair{"", ""}, {"tok", ""}, {"", "ws1"}}) {
    m_.auth.replace(jwt, ws);
    ::testing::internal::CaptureStderr();
    // The origin here is the four-letter text "null", not an absent one, so it is mirrored back
    // even on a refusal.
    auto s = serve_and_wait(m_.env, {"/m1", std::string("null"), std::nullopt});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dmmedia] m1 no-session → 401\n");
    EXPECT_EQ(s.answer.status, 401);
    EXPECT_EQ(names_and_values(s.answer), (Heads{{"Access-Control-Allow-Origin", "null"}}));
  }
  EXPECT_TRUE(m_.service.requests().empty());
}

TEST_F(MediaSchemeTest, SendsOneGetWithTheCredentialsAndTheCheckedId) {
  serve_body(200, {}, "x");
  m_.auth.replace("t.o.k", "ws-9");
  // The path is cleaned in three ways: both leading slashes go, %2D becomes "-", and the query is
  // cut off. The id sent upstream is therefore "ab-cd", and x=1 goes nowhere.
  auto s = serve_and_wait(m_.env, req("//ab%2Dcd?x=1"));
  EXPECT_EQ(s.answer.status, 200);
  auto reqs = m_.service.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/dm/messages/image?msg=ab-cd");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer t.o.k");
  EXPECT_EQ(reqs[0].header("x-workspace-id"), "ws-9");
  // nullopt means the header was not sent at all, which differs from a header with an empty value.
  EXPECT_EQ(reqs[0].header("range"), std::nullopt);
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(MediaSchemeTest, RangeIsForwardedOnlyWhenPrintable) {
  serve_body(206, {}, "x");
  // An upstream value of nullopt means the request still goes out, only without a range header; a
  // range that cannot be printed does not fail the request.
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::string> upstream;
  } cases[] = {
      {"bytes=0-", "bytes=0-"},      {"bytes=10-20", "bytes=10-20"}, {"", ""},  // an empty value is still forwarded
      {"bytes=\x80-", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The service keeps its requests from one case to the next, so without this the count would be
    // 2 in the second case and reqs[0] would still be the first one.
    m_.service.clear_requests();
    serve_and_wait(m_.env, {"/m1", std::nullopt, c.sent});
    auto reqs = m_.service.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("range"), c.upstream) << c.sent.value_or("(none)");
  }
}

TEST_F(MediaSchemeTest, AnswerCarriesTheUpstreamStatusAndExactlyTheListedHeaders) {
  serve_body(206,
             {{"Content-Type", "audio/mp4"},
              {"Cache-Control", "private, max-age=60"},
              {"Content-Range", "bytes 0-3/10"},
              {"Set-Cookie", "s=1"},
              {"ETag", "\"e\""},
              {"X-Workspace-Id", "ws1"}},
             "abcd");
  auto s = serve_and_wait(m_.env, {"/m1", std::string("ornave://localhost"), std::string("bytes=0-3")});
  EXPECT_EQ(s.answer.status, 206);
  // The order is the answer's own: cache-control comes last although the service sent it before
  // content-range. Set-Cookie, ETag and X-Workspace-Id are dropped, and accept-ranges is added
  // although the service never sent it.
  EXPECT_EQ(names_and_values(s.answer), (Heads{
                                            {"Access-Control-Allow-Origin", "ornave://localhost"},
                                            {"accept-ranges", "bytes"},
                                            {"content-type", "audio/mp4"},
                                            {"content-length", "4"},
                                            {"content-range", "bytes 0-3/10"},
                                            {"cache-control", "private, max-age=60"},
                                        }));
  EXPECT_EQ(s.answer.body, "abcd");
}

TEST_F(MediaSchemeTest, ErrorStatusesPassThroughWithTheirBody) {
  serve_body(404, {{"Content-Type", "application/json"}}, R"({"error":"not found"})");
  auto s = serve_and_wait(m_.env, req("/m1"));
  EXPECT_EQ(s.answer.status, 404);
  EXPECT_EQ(s.answer.body, R"({"error":"not found"})");
  // The length 21 is the byte count of the JSON body. Content-range and cache-control are left out
  // when the service sent none, rather than being sent empty.
  EXPECT_EQ(names_and_values(s.answer), (Heads{
                                            {"Access-Control-Allow-Origin", "*"},
                                            {"accept-ranges", "bytes"},
                                            {"content-type", "application/json"},
                                            {"content-length", "21"},
                                        }));
}

TEST_F(MediaSchemeTest, AllowOriginMirrorsOnlyAPrintableOrigin) {
  serve_body(200, {}, "x");
  struct Case {
    std::optional<std::string> origin;
    std::string want;
  } cases[] = {
      {std::nullopt, "*"},
      {"null", "null"},
      {"", ""},
      {"https://a\xC3\xA9.example", "*"},
      {"ornave://localhost", "ornave://localhost"},
  };
  for (const auto& c : cases) {
    auto ok = serve_and_wait(m_.env, {"/m1", c.origin, std::nullopt});
    // The path "/" is refused with 400, so each origin is checked on an answer made locally as
    // well as on one that came from upstream. Both put the allow-origin header first, where at(0)
    // reads it.
    auto bad = serve_and_wait(m_.env, {"/", c.origin, std::nullopt});
    EXPECT_EQ(ok.answer.headers.at(0).value, c.want);
    EXPECT_EQ(bad.answer.headers.at(0).value, c.want);
  }
}

TEST_F(MediaSchemeTest, NoAnswerAndBrokenBodyGive502) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  m_.service.on("GET", kImagePath, [](const FakeRequest&) {
    FakeResponse r;
    r.fault = FakeResponse::Fault::CloseAtOnce;
    return r;
  });
  ::testing::internal::CaptureStderr();
  // The quote and the tab are there for the log line, which must show them escaped, so that a
  // range cannot break up the line it is printed in.
  auto s = serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("by\"tes\t=0-")});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.answer.status, 502);
  EXPECT_EQ(s.answer.headers.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix check; the text after
  // the prefix is left open.
  EXPECT_EQ(log.rfind("[dmmedia] m1 range=Some(\"by\\\"tes\\t=0-\") network error: ", 0), 0u) << log;

  // Here the head arrives with status 200 and the body then breaks off. The answer must be 502
  // with no body, so neither the 200 nor the bytes already read may be passed on before the body
  // is complete.
  m_.service.on("GET", kImagePath, [](const FakeRequest&) {
    FakeResponse r = FakeResponse::text(200, std::string(100000, 'a'), "audio/wav");
    r.fault = FakeResponse::Fault::DropMidBody;
    return r;
  });
  ::testing::internal::CaptureStderr();
  s = serve_and_wait(m_.env, req("/m2"));
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.answer.status, 502);
  EXPECT_EQ(s.answer.body, "");
  EXPECT_EQ(s.answer.headers.size(), 1u);
  EXPECT_EQ(log.rfind("[dmmedia] m2 body error: ", 0), 0u) << log;
}

// The scheme's answer is held whole, so it has a bound: a body past it, or
// one that never ends, answers 502 like a body that broke off, and the heap
// never holds more than the bound twice over (while the held body grows).
TEST_F(MediaSchemeTest, BodiesPastTheBoundGive502InBoundedMemory) {
  constexpr std::size_t kPiece = 1 << 20;
  // Twice the bound covers the moment when a growing buffer and its larger replacement exist
  // together; the other 32 MiB is slack for everything else on the heap.
  constexpr std::size_t kMaxGrowth = 2 * kMaxHeldMedia + (std::size_t{32} << 20);
  FakeResponse long_body = FakeResponse::text(200, std::string(kPiece, 'l'), "audio/mp4");
  // The 1 MiB piece is sent 192 times, so the response object itself holds only one piece. The
  // fake runs in this process, and a full 192 MiB string would weigh on the same heap that is
  // measured.
  long_body.repeat = 192;
  FakeResponse endless = FakeResponse::text(200, std::string(kPiece, 'e'), "audio/mp4");
  endless.fault = FakeResponse::Fault::EndlessBody;
  // A redirect has a body too, and one that never ends must neither hang the request nor fill the
  // heap.
  FakeResponse endless_redirect = FakeResponse::redirect(302, "/api/elsewhere");
  endless_redirect.body = std::string(64 * 1024, 'r');
  endless_redirect.fault = FakeResponse::Fault::EndlessBody;
  const std::pair<const char*, FakeResponse> cases[] = {
      {"192 MiB", long_body}, {"endless", endless}, {"endless redirect body", endless_redirect}};
  for (const auto& [name, response] : cases) {
    SCOPED_TRACE(name);
    // The init capture is needed because response is a structured binding, which a lambda cannot
    // capture by plain name before C++20.
    m_.service.on("GET", kImagePath, [r = response](const FakeRequest&) { return r; });
    // The service's byte count runs on across the cases, so each case compares against its own
    // starting value.
    const std::size_t sent_before = m_.service.bytes_sent();
    testing::PeakHeap peak;
    auto s = serve_and_wait(m_.env, req("/m1"));
    EXPECT_LT(peak.growth(), kMaxGrowth);
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(s.answer.status, 502);
    EXPECT_EQ(s.answer.body, "");
    // This shows that reading stops near the bound instead of draining the body. The slack allows
    // for bytes the service had already sent that were still in transit or in buffers.
    EXPECT_LE(m_.service.bytes_sent() - sent_before, kMaxHeldMedia + (std::size_t{32} << 20));
  }
}

// A held answer is refused or sized at its head by the length it
// announces: however that length is written, a long one is seen as long.
// Leading zeros are only zeros, and a length that cannot be read is past
// every bound, never "no length" (which would read on up to the bound).
TEST(AnnouncedLength, IsReadWithLeadingZerosAndAnUnreadableOneIsPastEveryBound) {
  // The largest size_t doubles as the mark for an unreadable length, so a plain comparison with a
  // bound refuses it without a special case. On a 64-bit build 18446744073709551615 is that very
  // value, and the next number up must not wrap round to 0.
  constexpr std::size_t kUnreadable = std::numeric_limits<std::size_t>::max();
  // 5368709120 is 5 GiB and does not fit in 32 bits; cut down to them it would pass for 1 GiB. The
  // zero-padded 42 has more digits than the largest size_t, so judging a length by its digit count
  // would go wrong. "5, 5" is refused although both halves agree.
  const std::pair<std::optional<std::string>, std::optional<std::size_t>> cases[] = {
      {std::nullopt, std::nullopt},
      {"0", 0},
      {"5", 5},
      {"5368709120", std::size_t{5368709120}},
      {"000000005368709120", std::size_t{5368709120}},
      {"0000000000000000000000000000042", 42},
      {"1000000000000000", std::size_t{1000000000000000}},
      {"18446744073709551615", kUnreadable},
      {"18446744073709551616", kUnreadable},
      {"99999999999999999999999", kUnreadable},
      {"", kUnreadable},
      {"12a", kUnreadable},
      {"-1", kUnreadable},
      {"+5", kUnreadable},
      {"5, 5", kUnreadable},
      {"0x10", kUnreadable},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("(none)"));
    net::Response head;
    // An absent value adds no header at all, while an empty string adds one with an empty value;
    // the first gives nullopt and the second counts as unreadable.
    if (value) head.headers.push_back({"Content-Length", *value});
    EXPECT_EQ(announced_length(head), expected);
  }
}

TEST_F(MediaSchemeTest, CredentialsThatCannotBeAHeaderGive502WithoutLeakingThem) {
  setenv("ORNAVE_MEDIA_LOG", "1", 1);
  serve_body(200, {}, "x");
  // The line break in the token would end the authorization header and start another one.
  // Credentials are present, so the answer is 502 and not 401, and nothing may reach the service.
  m_.auth.replace("secret\r\nX-Evil: 1", "wsSECRET");
  ::testing::internal::CaptureStderr();
  auto s = serve_and_wait(m_.env, req("/m1"));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.answer.status, 502);
  EXPECT_TRUE(m_.service.requests().empty());
  // The error text after the prefix is the likeliest place for a header value to slip out, so the
  // whole log is searched for both credentials.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("wsSECRET"), std::string::npos) << log;
}

TEST_F(MediaSchemeTest, ServiceDownGives502) {
  CommandEnv env = m_.env;
  {
    // The inner block ends the service's life before the request is made, which leaves an address
    // where it no longer listens. The URL is set on a copy, so m_.env still points at the
    // fixture's own service.
    testing::FakeService gone;
    env.service_base_url = gone.base_url();
  }
  EXPECT_EQ(serve_and_wait(env, req("/m1")).answer.status, 502);
}

TEST_F(MediaSchemeTest, SummaryLineOnlyWhileTheSwitchIsOn) {
  serve_body(206, {{"Content-Range", "bytes 0-3/10"}}, "abcd");
  ::testing::internal::CaptureStderr();
  // Five requests follow and three lines are expected. "0" and an unset variable both keep the log
  // off, while a variable set to the empty string turns it on. The switch is therefore read anew
  // for requests within one process.
  setenv("ORNAVE_MEDIA_LOG", "0", 1);
  serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("bytes=0-3")});
  unsetenv("ORNAVE_MEDIA_LOG");
  serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("bytes=0-3")});
  setenv("ORNAVE_MEDIA_LOG", "", 1);
  serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("bytes=0-3")});
  serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("bytes=\xFF")});
  serve_body(200, {}, "xy");
  serve_and_wait(m_.env, {"/m1", std::nullopt, std::string("")});
  std::string log = ::testing::internal::GetCapturedStderr();
  // A dash stands for a value that is absent or, as with the \xFF range, not printable; an empty
  // range shows as nothing after the equals sign. The last number is the length of the body, 4 for
  // "abcd" and 2 for "xy".
  EXPECT_EQ(log,
            "[dmmedia] m1 req-range=bytes=0-3 → 206 content-range=bytes 0-3/10 bytes=4\n"
            "[dmmedia] m1 req-range=- → 206 content-range=bytes 0-3/10 bytes=4\n"
            "[dmmedia] m1 req-range= → 200 content-range=- bytes=2\n");
  EXPECT_EQ(log.find("tok"), std::string::npos);
  EXPECT_EQ(log.find("ws1"), std::string::npos);
}

TEST_F(MediaSchemeTest, UsesTheCredentialsOfItsArrival) {
  m_.service.on("GET", kImagePath, [](const FakeRequest&) {
    FakeResponse r = FakeResponse::text(200, "x");
    // The delay holds the answer back, so the credentials are replaced below while the request is
    // still unfinished.
    r.delay = std::chrono::milliseconds(200);
    return r;
  });
  // A promise can be moved but not copied, so sharing it keeps the callback copyable. It also
  // keeps the promise alive if the wait below times out and the test returns before the answer
  // comes.
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  serve_media_request(m_.env, req("/m1"), [promise](MediaAnswer) { promise->set_value(); });
  // This runs as soon as serve_media_request has returned, so the old values can only be sent if
  // they were taken during that call and not read later by the work it started.
  m_.auth.replace("newtok", "ws2");
  // The time limit turns a lost answer into a failure instead of a hang, and ASSERT stops the test
  // before at(0) looks for a request that may not exist.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(m_.service.requests().at(0).header("authorization"), "Bearer tok");
  EXPECT_EQ(m_.service.requests().at(0).header("x-workspace-id"), "ws1");
}

TEST_F(MediaSchemeTest, ManyRequestsAtOnceEachAnsweredOnce) {
  m_.service.on("GET", kImagePath, [](const FakeRequest& r) {
    // The body echoes the id asked for, so an answer handed to the wrong callback shows up as the
    // wrong text. The delay makes the requests overlap.
    FakeResponse out = FakeResponse::text(200, r.query_value("msg").value_or(""));
    out.delay = std::chrono::milliseconds(100);
    return out;
  });
  constexpr int kCount = 24;
  std::vector<std::shared_ptr<std::atomic<int>>> calls;
  std::vector<std::future<MediaAnswer>> answers;
  for (int i = 0; i < kCount; ++i) {
    auto promise = std::make_shared<std::promise<MediaAnswer>>();
    answers.push_back(promise->get_future());
    calls.push_back(std::make_shared<std::atomic<int>>(0));
    serve_media_request(m_.env, req("/m" + std::to_string(i)), [c = calls.back(), promise](MediaAnswer a) {
      // fetch_add returns the count before the addition, so only the first call sets the promise.
      // Setting it a second time would throw, whereas this way an extra call is just counted and
      // fails the check at the end.
      if (c->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
  }
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answers[i].get().body, "m" + std::to_string(i));
  }
  for (auto& c : calls) EXPECT_EQ(c->load(), 1);
}

}  // namespace
}  // namespace ornave
