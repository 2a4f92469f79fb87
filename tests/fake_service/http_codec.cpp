/*
 * Turns received bytes into request fields and a response into its status line and headers, doing
 * no I/O and keeping no state between calls. Head parsing also reports how the body is framed, by
 * length or by chunks. Chunk decoding works in place on the caller's two strings, so it can resume
 * after more bytes are appended.
 */
#include "fake_service/http_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ornave::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower on a negative char is undefined.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Cuts the line off the front of `rest` without its CRLF. With no CRLF left it takes everything
// and empties `rest`, which ends the header loop. The view points into the caller's buffer.
std::string_view next_line(std::string_view& rest) {
  auto end = rest.find("\r\n");
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  return line;
}

}  // namespace

// Headers are appended, so `req` should come in fresh; on false no output has been touched.
bool parse_request_head(std::string_view head, FakeRequest& req, std::optional<std::size_t>& content_length,
                        bool& chunked) {
  std::string_view rest = head;
  std::string_view line = next_line(rest);
  auto sp1 = line.find(' ');
  // Searching from the right keeps spaces inside the target; one space alone gives sp2 == sp1 and
  // is refused.
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/")) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  content_length.reset();
  chunked = false;
  while (!rest.empty()) {
    line = next_line(rest);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (name == "content-length") {
      // Stays 0 when the value does not start with a digit; of repeated headers the last one
      // counts.
      std::size_t n = 0;
      std::from_chars(value.data(), value.data() + value.size(), n);
      content_length = n;
    } else if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
      chunked = true;
    }
    req.headers.emplace_back(std::move(name), std::string(value));
  }
  return true;
}

// NeedMore leaves the unfinished chunk in `buf` to be parsed again, while chunks already moved
// stay in `body`.
ChunkState decode_chunked(std::string& buf, std::string& body) {
  for (;;) {
    auto eol = buf.find("\r\n");
    if (eol == std::string::npos) return ChunkState::NeedMore;
    std::size_t size = 0;
    // Base 16, stopping at the first non-hex character, so a chunk extension after ';' is ignored.
    auto [p, ec] = std::from_chars(buf.data(), buf.data() + eol, size, 16);
    if (ec != std::errc()) return ChunkState::Bad;
    (void)p;
    if (size == 0) {
      // The last chunk, then (optional trailers and) an empty line.
      auto end = buf.find("\r\n\r\n", eol);
      // The search starts at the size line's own CRLF, so "0\r\n\r\n" matches at once without
      // trailers. Bytes after the match stay in `buf`.
      if (end == std::string::npos) return ChunkState::NeedMore;
      buf.erase(0, end + 4);
      return ChunkState::Done;
    }
    // For "4\r\nabcd\r\n" eol is 1, so 1 + 2 + 4 + 2 = 9 bytes must be there.
    if (buf.size() < eol + 2 + size + 2) return ChunkState::NeedMore;
    body.append(buf, eol + 2, size);
    buf.erase(0, eol + 2 + size + 2);
  }
}

std::string response_head(const FakeResponse& resp, bool head_only) {
  std::string reason = resp.reason;
  if (reason.empty()) reason = std::string(standard_phrase(resp.status));
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + reason + "\r\n";
  // A handler's own framing header, in any letter case, suppresses the computed length.
  bool framed = false;
  for (const auto& [k, v] : resp.headers) {
    std::string n = lower(k);
    if (n == "content-length" || n == "transfer-encoding") framed = true;
    out += k + ": " + v + "\r\n";
  }
  if (!framed && resp.status != 204 && resp.status != 304 && !(resp.status >= 100 && resp.status < 200)) {
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
  }
  (void)head_only;
  out += "\r\n";
  return out;
}

std::string_view standard_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // An unlisted status gets an empty phrase; the status line then ends in a space after the
      // code.
      return "";
  }
}

}  // namespace ornave::testing
