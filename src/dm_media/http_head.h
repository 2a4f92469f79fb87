// The head of one HTTP/1.1 request as the media listener reads it: the
// request line and the header fields, kept raw (the media handler applies its
// own filters to the values it uses).
//
//   auto head = parse_request_head("GET /t/abc HTTP/1.1\r\nHost: 127.0.0.1:5\r\n\r\n");
//   head->method == "GET"; head->target == "/t/abc"; *head->field("host") == "127.0.0.1:5"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornave {

struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // names lower-cased, values trimmed

  // The first field of that lower-case name.
  std::optional<std::string> field(std::string_view lower_name) const;
  std::size_t count(std::string_view lower_name) const;
};

// `head` runs up to and including the blank line. Nothing when the request
// line or a field is malformed (obsolete line folding included).
std::optional<RequestHead> parse_request_head(std::string_view head);

}  // namespace ornave
