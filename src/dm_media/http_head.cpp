/*
 * Turns the raw text of a request head into a RequestHead, or into nothing at the first malformed
 * piece. The parser consumes `head` from the front, one CRLF-ended line at a time, up to the blank
 * line, and lower-cases field names as it stores them. The lookups compare names exactly, so they
 * find nothing for a name given with capitals.
 */
#include "dm_media/http_head.h"
#include "lib/ascii.h"

namespace ornave {
namespace {

bool token_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  std::string_view extra = "!#$%&'*+-.^_`|~";
  return extra.find(c) != std::string_view::npos;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

std::optional<std::string> RequestHead::field(std::string_view lower_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

// Repeated fields are stored separately, so this reveals duplicates that field() hides behind the
// first.
std::size_t RequestHead::count(std::string_view lower_name) const {
  std::size_t n = 0;
  for (const auto& f : fields) n += f.first == lower_name ? 1 : 0;
  return n;
}

std::optional<RequestHead> parse_request_head(std::string_view head) {
  RequestHead out;
  std::size_t eol = head.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  std::string_view line = head.substr(0, eol);
  head.remove_prefix(eol + 2);

  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces must be present: "GET /a b HTTP/1.1" has a third and is refused.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || target.empty() || version.substr(0, 7) != "HTTP/1.") return std::nullopt;
  for (char c : method) {
    if (!token_char(c)) return std::nullopt;
  }
  for (char c : target) {
    auto b = static_cast<unsigned char>(c);
    // Compared unsigned, so that bytes from 0x80 up pass; as negative chars they would count as
    // below 0x20.
    if (b <= 0x20 || b == 0x7F) return std::nullopt;
  }
  out.method = method;
  out.target = target;

  for (;;) {
    eol = head.find("\r\n");
    // The text ran out before a blank line.
    if (eol == std::string_view::npos) return std::nullopt;
    line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!token_char(c)) return std::nullopt;  // also refuses folded lines
    }
    std::string_view value = trim_ows(line.substr(colon + 1));
    for (char c : value) {
      // Lines end only at the CRLF pair, so a lone CR or LF can still be inside a value.
      if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    }
    out.fields.emplace_back(ascii::lowered(name), std::string(value));
  }
  return out;
}

}  // namespace ornave
