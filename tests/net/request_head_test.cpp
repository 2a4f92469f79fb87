// The loopback listeners' request-head reader against the request cases of
// nodejs/llhttp's test suite (test/request/*.md, named here by file and
// heading), plus the faults seen at the listeners. The head is given as a
// listener hands it over: up to and including the first empty line. Where
// this reader and llhttp part ways it says why in the row: a listener takes
// only an origin-form request of HTTP/1.0 or 1.1, whatever method it names
// (the listeners choose their methods themselves), and no folded line.
#include "lib/net/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace ornave::testing {
namespace {

using net::parse_request_head;

struct Case {
  const char* what;
  std::string head;
  bool taken;
};

// A request of `lines`, each ended by CRLF, then the empty line.
std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out + "\r\n";
}

const std::string kCertificate = crlf({"GET / HTTP/1.1", "X-SSL-Nonsense:   -----BEGIN CERTIFICATE-----",
                                       "\tMIIFbTCCBFWgAwIBAgICH4cwDQYJKoZIhvcNAQEFBQAwcDELMAkGA1UEBhMCVUsx",
                                       "\t-----END CERTIFICATE-----"});

const Case kCases[] = {
    // sample.md
    {"sample: simple request", crlf({"OPTIONS /url HTTP/1.1", "Header1: Value1", "Header2:\t Value2"}), true},
    {"sample: method starting with H", crlf({"HEAD /url HTTP/1.1"}), true},
    {"sample: curl GET",
     crlf({"GET /test HTTP/1.1",
           "User-Agent: curl/7.18.0 (i486-pc-linux-gnu) libcurl/7.18.0 OpenSSL/0.9.8g zlib/1.2.3.3 libidn/1.1",
           "Host: 0.0.0.0=5000", "Accept: */*"}),
     true},
    {"sample: Firefox GET",
     crlf({"GET /favicon.ico HTTP/1.1", "Host: 0.0.0.0=5000",
           "User-Agent: Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.9) Gecko/2008061015 Firefox/3.0",
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "Accept-Language: en-us,en;q=0.5",
           "Accept-Encoding: gzip,deflate", "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7", "Keep-Alive: 300",
           "Connection: keep-alive"}),
     true},
    {"sample: DUMBPACK", crlf({"GET /dumbpack HTTP/1.1", "aaaaaaaaaaaaa:++++++++++"}), true},
    {"sample: no headers and no body", crlf({"GET /get_no_headers_no_body/world HTTP/1.1"}), true},
    {"sample: one header and no body", crlf({"GET /get_one_header_no_body HTTP/1.1", "Accept: */*"}), true},
    {"sample: Apache bench GET, HTTP/1.0",
     crlf({"GET /test HTTP/1.0", "Host: 0.0.0.0:5000", "User-Agent: ApacheBench/2.3", "Accept: */*"}), true},
    {"sample: prefix newline", "\r\n" + crlf({"GET /test HTTP/1.1"}), true},
    {"sample: request starting with CRLF", "\r\n" + crlf({"GET /url HTTP/1.1", "Header1: Value1"}), true},
    {"sample: no HTTP version (HTTP/0.9; llhttp takes it)", crlf({"GET /"}), false},
    {"sample: line folding in a value with CRLF (llhttp takes it)",
     crlf({"GET / HTTP/1.1", "Line1:   abc", "\tdef", " ghi", "\t\tjkl", "  mno ", "\t \tqrs", "Line2: \t line2\t",
           "Line3:", " line3", "Line4: ", " ", "Connection:", " close"}),
     false},
    {"sample: line folding in a value with LF",
     "GET / HTTP/1.1\nLine1:   abc\n\tdef\n ghi\n\t\tjkl\n  mno \n\t \tqrs\nLine2: \t line2\t\nLine3:\n line3\nLine4: "
     "\n \nConnection:\n close\n\n\r\n\r\n",
     false},
    {"sample: extended characters", crlf({"GET / HTTP/1.1", "Test: D\xc3\xbcsseldorf"}), true},
    {"sample: 255 in a value", crlf({"OPTIONS /url HTTP/1.1", "Header1: Value1", "Header2: \xffValue2"}), true},
    {"sample: X-SSL-Nonsense (folded; llhttp takes it)", kCertificate, false},

    // invalid.md
    {"invalid: ICE protocol and GET method", crlf({"GET /music/sweet/music ICE/1.0", "Host: example.com"}), false},
    {"invalid: ICE protocol, but not really", crlf({"GET /music/sweet/music IHTTP/1.0", "Host: example.com"}), false},
    {"invalid: RTSP protocol and PUT method", crlf({"PUT /music/sweet/music RTSP/1.0", "Host: example.com"}), false},
    {"invalid: ANNOUNCE method (a token: the listener decides; llhttp refuses)",
     crlf({"ANNOUNCE /music/sweet/music HTTP/1.0", "Host: example.com"}), true},
    {"invalid: headers separated by CR", crlf({"GET / HTTP/1.1", "Foo: 1\rBar: 2"}), false},
    {"invalid: headers separated by LF",
     crlf({"POST / HTTP/1.1", "Host: localhost:5000", "x:x\nTransfer-Encoding: chunked"}), false},
    {"invalid: headers separated by dummy characters",
     crlf({"GET / HTTP/1.1", "Connection: close", "Host: a", "\rZGET /evil: HTTP/1.1", "Host: a"}), false},
    {"invalid: empty headers separated by CR",
     crlf({"POST / HTTP/1.1", "Connection: Close", "Host: localhost:5000", "x:\rTransfer-Encoding: chunked"}), false},
    {"invalid: empty headers separated by LF",
     crlf({"POST / HTTP/1.1", "Host: localhost:5000", "x:\nTransfer-Encoding: chunked"}), false},
    {"invalid: header token #1", crlf({"GET / HTTP/1.1", "Fo@: Failure"}), false},
    {"invalid: header token #2", crlf({"GET / HTTP/1.1", "Foo\x01\test: Bar"}), false},
    {"invalid: header token #3", crlf({"GET / HTTP/1.1", ": Bar"}), false},
    {"invalid: method MKCOLA (a token: the listener decides; llhttp refuses)", crlf({"MKCOLA / HTTP/1.1"}), true},
    {"invalid: header field name line folding", crlf({"GET / HTTP/1.1", "name", " : value"}), false},
    {"invalid: corrupted Connection header",
     crlf({"GET / HTTP/1.1", "Host: www.example.com", "Connection\r\033\065\325eep-Alive", "Accept-Encoding: gzip"}),
     false},
    {"invalid: corrupted header name",
     crlf({"GET / HTTP/1.1", "Host: www.example.com", "X-Some-Header\r\033\065\325eep-Alive", "Accept-Encoding: gzip"}),
     false},
    {"invalid: missing CR between headers", crlf({"GET / HTTP/1.1", "Host: localhost", "Dummy: x\nContent-Length: 23"}),
     false},
    {"invalid: HTTP version 5.6", crlf({"GET / HTTP/5.6"}), false},
    {"invalid: space after start line", crlf({"GET / HTTP/1.1", " Host: foo"}), false},
    {"invalid: only LFs present",
     "POST / HTTP/1.1\nTransfer-Encoding: chunked\nTrailer: Baz\r\nFoo: abc\nBar: def\n\n\r\n\r\n", false},
    {"invalid: spaces before headers",
     crlf({"POST /hello HTTP/1.1", "Host: localhost", "Foo: bar", " Content-Length: 38"}), false},

    // uri.md
    {"uri: quotes", crlf({"GET /with_\"lovely\"_quotes?foo=\\\"bar\\\" HTTP/1.1"}), true},
    {"uri: query with a question mark", crlf({"GET /test.cgi?foo=bar?baz HTTP/1.1"}), true},
    {"uri: query with a vertical bar", crlf({"GET /test.cgi?query=| HTTP/1.1"}), true},
    {"uri: host terminated by a query (absolute form)", crlf({"GET http://hypnotoad.org?hail=all HTTP/1.1"}), false},
    {"uri: host:port terminated by a query (absolute form)", crlf({"GET http://hypnotoad.org:1234?hail=all HTTP/1.1"}),
     false},
    {"uri: host:port terminated by a space (absolute form)", crlf({"GET http://hypnotoad.org:1234 HTTP/1.1"}), false},
    {"uri: UTF-8 in the path", crlf({"GET /\xce\xb4\xc2\xb6/\xce\xb4t/pope?q=1#narf HTTP/1.1", "Host: github.com"}),
     false},
    {"uri: fragment (no browser sends one; llhttp takes it)",
     crlf({"GET /forums/1/topics/2375?page=1#posts-17408 HTTP/1.1"}), false},
    {"uri: underscore in hostname (authority form)",
     crlf({"CONNECT home_0.netscape.com:443 HTTP/1.0", "User-agent: Mozilla/1.1N",
           "Proxy-authorization: basic aGVsbG86d29ybGQ="}),
     false},
    {"uri: host:port and basic auth (absolute form)", crlf({"GET http://a%12:b!&*$@hypnotoad.org:1234/toto HTTP/1.1"}),
     false},
    {"uri: space", crlf({"GET /foo bar/ HTTP/1.1"}), false},

    // content-length.md
    {"content-length: zeroes", crlf({"PUT /url HTTP/1.1", "Content-Length: 003"}), true},
    {"content-length: follow-up headers", crlf({"PUT /url HTTP/1.1", "Content-Length: 003", "Ohai: world"}), true},
    {"content-length: overflow", crlf({"PUT /url HTTP/1.1", "Content-Length: 1000000000000000000000"}), false},
    {"content-length: duplicate", crlf({"PUT /url HTTP/1.1", "Content-Length: 1", "Content-Length: 2"}), false},
    {"content-length: with Transfer-Encoding identity",
     crlf({"PUT /url HTTP/1.1", "Content-Length: 1", "Transfer-Encoding: identity"}), false},
    {"content-length: funky case, HTTP/1.0",
     crlf({"GET /get_funky_content_length_body_hello HTTP/1.0", "conTENT-Length: 5"}), true},
    {"content-length: spaces around", crlf({"POST / HTTP/1.1", "Content-Length:  42 "}), true},
    {"content-length: spaces #2", crlf({"POST / HTTP/1.1", "Content-Length: 4 2"}), false},
    {"content-length: spaces #3", crlf({"POST / HTTP/1.1", "Content-Length: 13 37"}), false},
    {"content-length: empty", crlf({"POST / HTTP/1.1", "Content-Length:"}), false},
    {"content-length: CR instead of dash", crlf({"PUT /url HTTP/1.1", "Content\rLength: 003"}), false},

    // method.md
    {"method: REPORT", crlf({"REPORT /test HTTP/1.1"}), true},
    {"method: CONNECT (authority form)",
     crlf({"CONNECT 0-home0.netscape.com:443 HTTP/1.0", "User-agent: Mozilla/1.1N"}), false},
    {"method: M-SEARCH (asterisk form)",
     crlf({"M-SEARCH * HTTP/1.1", "HOST: 239.255.255.250:1900", "MAN: \"ssdp:discover\"", "ST: \"ssdp:all\""}), false},
    {"method: PATCH",
     crlf({"PATCH /file.txt HTTP/1.1", "Host: www.example.com", "Content-Type: application/example",
           "If-Match: \"e0023aa4e\"", "Content-Length: 10"}),
     true},
    {"method: LINK",
     crlf({"LINK /images/my_dog.jpg HTTP/1.1", "Host: example.com",
           "Link: <http://example.com/profiles/joe>; rel=\"tag\"",
           "Link: <http://example.com/profiles/sally>; rel=\"tag\""}),
     true},
    {"method: SOURCE with ICE", crlf({"SOURCE /music/sweet/music ICE/1.0", "Host: example.com"}), false},
    {"method: OPTIONS with RTSP", crlf({"OPTIONS /music/sweet/music RTSP/1.0", "Host: example.com"}), false},
    {"method: PRI (HTTP/2 preface)", crlf({"PRI * HTTP/1.1"}), false},

    // connection.md
    {"connection: close", crlf({"PUT /url HTTP/1.1", "Connection: close"}), true},
    {"connection: many tokens", crlf({"PUT /url HTTP/1.1", "Connection: close, token, upgrade, token, keep-alive"}),
     true},
    {"connection: not treating CR as -", crlf({"PUT /url HTTP/1.1", "Connection: keep\ralive"}), false},
    {"connection: tokens with folding",
     crlf({"GET /demo HTTP/1.1", "Host: example.com", "Connection: Something,", " Upgrade, ,Keep-Alive"}), false},
    {"connection: folding, LWS and CRLF",
     crlf({"GET /demo HTTP/1.1", "Connection: keep-alive, \r\n upgrade", "Upgrade: WebSocket"}), false},
    {"connection: whitespace before the colon",
     crlf({"PUT /url HTTP/1.1", "Connection : upgrade", "Content-Length: 4", "Upgrade: ws"}), false},
    {"connection: upgrade GET",
     crlf({"GET /demo HTTP/1.1", "Host: example.com", "Connection: Upgrade", "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00",
           "Sec-WebSocket-Protocol: sample", "Upgrade: WebSocket", "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5",
           "Origin: http://example.com"}),
     true},

    // lenient-headers.md, lenient-header-value-relaxed.md (as strict)
    {"strict: form feed alone in a value", crlf({"GET /url HTTP/1.1", "Header1: \f"}), false},
    {"strict: form feed inside a value", crlf({"GET /url HTTP/1.1", "Header1: hello\fworld"}), false},

    // Seen at the listeners.
    {"version HTTP/1.1x", crlf({"GET / HTTP/1.1x"}), false},
    {"version HTTP/1.", crlf({"GET / HTTP/1."}), false},
    {"version HTTP/2.0", crlf({"GET / HTTP/2.0"}), false},
    {"version in small letters", crlf({"GET / http/1.1"}), false},
    {"two spaces after the method", crlf({"GET  / HTTP/1.1"}), false},
    {"a space after the version", crlf({"GET / HTTP/1.1 "}), false},
    {"DEL in the target", crlf({"GET /a\x7f HTTP/1.1"}), false},
    {"two empty lines before the request", "\r\n\r\n" + crlf({"GET / HTTP/1.1"}), false},
    {"a bare LF before the request", "\n" + crlf({"GET / HTTP/1.1"}), false},
    {"NUL in a value", crlf({"GET / HTTP/1.1", std::string("X: a\0b", 6)}), false},
    {"DEL in a value", crlf({"GET / HTTP/1.1", "X: a\x7f"}), false},
    {"an escape in a value", crlf({"GET / HTTP/1.1", "X: \x1b[31m"}), false},
    {"a tab inside a value", crlf({"GET / HTTP/1.1", "X: a\tb"}), true},
    {"a line without a colon", crlf({"GET / HTTP/1.1", "Host"}), false},
    {"the same Content-Length twice", crlf({"PUT / HTTP/1.1", "Content-Length: 5", "Content-Length: 5"}), false},
    {"a Content-Length list", crlf({"PUT / HTTP/1.1", "Content-Length: 5, 5"}), false},
    {"a signed Content-Length", crlf({"PUT / HTTP/1.1", "Content-Length: +5"}), false},
    {"a hexadecimal Content-Length", crlf({"PUT / HTTP/1.1", "Content-Length: 0x5"}), false},
    {"the largest Content-Length that fits", crlf({"PUT / HTTP/1.1", "Content-Length: 18446744073709551614"}), true},
    {"TRACE in origin form (the listener decides)", crlf({"TRACE /?state=s&code=c HTTP/1.1"}), true},
    {"get in small letters (a token: the listener decides)", crlf({"get / HTTP/1.1"}), true},
    {"data after the empty line", crlf({"GET / HTTP/1.1"}) + "GET /next HTTP/1.1\r\n\r\n", false},
    {"no empty line", "GET / HTTP/1.1\r\nHost: a\r\n", false},
};

TEST(RequestHead, TakesOnlyWellFormedOriginFormRequests) {
  for (const Case& c : kCases) EXPECT_EQ(parse_request_head(c.head).has_value(), c.taken) << c.what;
}

// What the listeners read of a head: the request line's method and target as
// sent, field names in small letters, values without the blanks around them
// and in the order sent, the empty line before the request passed over.
TEST(RequestHead, GivesTheMethodTargetAndFieldsAsSent) {
  auto head = parse_request_head(
      "\r\nGET /?state=s&code=a%2Bb HTTP/1.1\r\nHost: 127.0.0.1:5\r\n"
      "Accept-Language:\t ko-KR, en \t\r\nX-Empty:\r\nx-empty: second\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/?state=s&code=a%2Bb");
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"host", "127.0.0.1:5"}, {"accept-language", "ko-KR, en"}, {"x-empty", ""}, {"x-empty", "second"}};
  EXPECT_EQ(head->fields, fields);
  EXPECT_EQ(head->field("x-empty"), "");
  EXPECT_EQ(head->count("x-empty"), 2u);
  EXPECT_EQ(head->field("range"), std::nullopt);
}

}  // namespace
}  // namespace ornave::testing
