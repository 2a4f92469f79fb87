// The head of one request as the loopback listeners (the sign-in listener
// and the media listener) read it: HTTP/1.1's message syntax (RFC 9112)
// without the leniencies that let a malformed request through. A listener
// answers a head this refuses with 400 and takes nothing from it.
//
//   auto head = net::parse_request_head("GET /t/abc HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n");
//   if (!head) ...400...
//   head->method == "GET"; head->target == "/t/abc"; *head->field("host") == "127.0.0.1:5"
//
// Taken: one empty line before the request line (RFC 9112 section 2.2); a
// request line of a method token, an origin-form target ("/" then visible
// ASCII, no fragment) and "HTTP/1.0" or "HTTP/1.1", one space between them;
// field lines of a token name, a colon right after it and a value of visible
// ASCII, bytes of 128 and up, blanks and tabs; every line ended by CRLF; at
// most one Content-Length, all digits, and none beside a Transfer-Encoding.
// Refused: everything else, a bare CR or LF, a folded line and a control
// character in a value (NUL, CR, LF among them) included. The method is any
// token: each listener decides which it serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornave::net {

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased, values trimmed, in order sent

  // The first field of that lower-case name.
  std::optional<std::string> field(std::string_view lower_name) const;
  std::size_t count(std::string_view lower_name) const;
};

// `head` runs up to and including the empty line that ends it, and no further.
std::optional<RequestHead> parse_request_head(std::string_view head);

}  // namespace ornave::net
