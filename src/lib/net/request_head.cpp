#include "lib/net/request_head.h"

#include "lib/ascii.h"
#include "lib/net/content_length.h"

namespace ornave::net {
namespace {

constexpr std::string_view kCrlf = "\r\n";

bool token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!token_char(c)) return false;
  }
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// Visible ASCII, bytes of 128 and up, blanks and tabs: no control character.
bool value_char(char c) {
  const auto b = static_cast<unsigned char>(c);
  return c == '\t' || (b >= 0x20 && b != 0x7F);
}

// "/" then visible ASCII. A browser percent-encodes the rest and never sends
// a fragment; a query keeps some signs an address may not hold ("|", "{"),
// so those pass.
bool origin_form(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || c == '#') return false;
  }
  return true;
}

// Takes the next line, which must end in CRLF.
bool next_line(std::string_view& head, std::string_view& line) {
  const std::size_t eol = head.find(kCrlf);
  if (eol == std::string_view::npos) return false;
  line = head.substr(0, eol);
  head.remove_prefix(eol + kCrlf.size());
  return true;
}

bool read_request_line(std::string_view line, RequestHead& out) {
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || !origin_form(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return false;
  out.method = method;
  out.target = target;
  return true;
}

}  // namespace

std::optional<std::string> RequestHead::field(std::string_view lower_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::size_t RequestHead::count(std::string_view lower_name) const {
  std::size_t n = 0;
  for (const auto& f : fields) n += f.first == lower_name ? 1 : 0;
  return n;
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
  // A CR or LF stands only in a line's CRLF: lines split at CRLF then hold
  // neither, and no bare one can end a line or a field early.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return std::nullopt;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return std::nullopt;
  }
  if (head.starts_with(kCrlf)) head.remove_prefix(kCrlf.size());

  RequestHead out;
  std::string_view line;
  if (!next_line(head, line) || !read_request_line(line, out)) return std::nullopt;
  for (;;) {
    if (!next_line(head, line)) return std::nullopt;
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // A name that is a token also refuses a folded line (it begins with a
    // blank) and a blank before the colon.
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (!is_token(name)) return std::nullopt;
    for (char c : value) {
      if (!value_char(c)) return std::nullopt;
    }
    out.fields.emplace_back(ascii::lowered(name), std::string(value));
  }
  if (!head.empty()) return std::nullopt;

  // The length of a body, were there one: a value that is not one number,
  // or a second one that may disagree with it, is the start of a request
  // read two ways.
  const std::size_t lengths = out.count("content-length");
  if (lengths > 1) return std::nullopt;
  if (lengths == 1 &&
      (out.count("transfer-encoding") != 0 || read_content_length(*out.field("content-length")) == kUnreadableLength)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace ornave::net
