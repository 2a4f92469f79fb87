#include "dm_media/file_name.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/ascii.h"
#include "lib/url/percent.h"
#include "lib/utf8.h"

namespace ornave {
namespace {

// One character of the input: its code point and its bytes. An ill-formed
// piece (the one UTF-8 rule's maximal subpart) stands alone, as code point
// 0xFFFD for the rules and its own bytes in the output, so nothing is lost or
// invented.
struct Char {
  char32_t cp;
  std::string_view bytes;
};

std::vector<Char> split_chars(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Step st = utf8::step(s, i);
    out.push_back({st.code_point, s.substr(i, st.length)});
    i += st.length;
  }
  return out;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Embeddings, overrides, isolates and the directional marks: they reorder
// what a name shows ("photo<RLO>gpj.exe" reads as "photoexe.jpg") or hide in
// it unseen.
bool is_bidi_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// Characters that show nothing and are not white space: a name of them alone
// would be an invisible file.
bool is_invisible(char32_t c) { return c == 0x200B || c == 0xFEFF; }

// The longest name the dialog is offered, in characters.
constexpr std::size_t kMaxNameChars = 120;

// The longest file name the system's file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void trim(std::vector<Char>& cs) {
  std::size_t b = 0;
  while (b < cs.size() && is_white_space(cs[b].cp)) ++b;
  std::size_t e = cs.size();
  while (e > b && is_white_space(cs[e - 1].cp)) --e;
  cs = std::vector<Char>(cs.begin() + static_cast<std::ptrdiff_t>(b), cs.begin() + static_cast<std::ptrdiff_t>(e));
}

std::string join(const std::vector<Char>& cs) {
  std::string out;
  for (const auto& c : cs) out.append(c.bytes);
  return out;
}

std::size_t byte_size(const std::vector<Char>& cs, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < cs.size(); ++i) n += cs[i].bytes.size();
  return n;
}

// The characters of cs[0, end) that fit in `budget` bytes, whole characters only.
std::size_t fitting(const std::vector<Char>& cs, std::size_t end, std::size_t budget) {
  std::size_t used = 0, i = 0;
  while (i < end && used + cs[i].bytes.size() <= budget) used += cs[i++].bytes.size();
  return i;
}

// Cut to kMaxNameBytes at a character boundary. The extension (from the last
// dot) stays when some of the name before it still fits.
void fit_name_bytes(std::vector<Char>& cs) {
  if (byte_size(cs) <= kMaxNameBytes) return;
  std::size_t dot = cs.size();
  while (dot > 0 && cs[dot - 1].cp != '.') --dot;
  // A dot at the very end is no extension: the cut goes through it.
  if (dot > 1 && dot < cs.size()) {
    const std::size_t ext = dot - 1;  // the dot itself
    const std::size_t ext_bytes = byte_size(cs, ext);
    if (ext_bytes < kMaxNameBytes) {
      const std::size_t keep = fitting(cs, ext, kMaxNameBytes - ext_bytes);
      if (keep > 0) {
        cs.erase(cs.begin() + static_cast<std::ptrdiff_t>(keep), cs.begin() + static_cast<std::ptrdiff_t>(ext));
        return;
      }
    }
  }
  cs.resize(fitting(cs, cs.size(), kMaxNameBytes));
}

// A URL scheme at the start of `s` ("file", "smb"...), per RFC 3986:
// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
std::optional<std::string_view> url_scheme(std::string_view s) {
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(s[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return s.substr(0, colon);
}

}  // namespace

std::string replace_unsafe_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const auto& c : split_chars(text)) {
    if (is_control(c.cp) || is_bidi_control(c.cp)) continue;
    switch (c.cp) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        out.push_back('_');
        break;
      default:
        out.append(c.bytes);
    }
  }
  return out;
}

std::string clean_file_name(std::string_view name) {
  std::string replaced = replace_unsafe_chars(name);
  std::vector<Char> cs = split_chars(replaced);
  // Until the name starts with neither: a dot that white space hid would
  // start the name once the space is gone, and make it ".", ".." or hidden.
  std::size_t front = 0;
  while (front < cs.size() && (cs[front].cp == '.' || is_white_space(cs[front].cp))) ++front;
  cs.erase(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(front));
  trim(cs);
  if (cs.size() > kMaxNameChars) {
    cs.resize(kMaxNameChars);
    // A cut through the extension leaves no bare dot behind it, as the
    // page's own cut of the name does: both propose the same name.
    while (!cs.empty() && cs.back().cp == '.') cs.pop_back();
  }
  trim(cs);
  fit_name_bytes(cs);
  trim(cs);
  if (std::all_of(cs.begin(), cs.end(), [](const Char& c) { return is_invisible(c.cp); })) return "voice.m4a";
  return join(cs);
}

std::optional<std::string> save_target_path(std::string_view answer) {
  auto scheme = url_scheme(answer);
  // A path (absolute, as every dialog answers, or relative) is taken as it is.
  if (!scheme || answer.front() == '/') return std::string(answer);
  if (!ascii::iequals(*scheme, "file")) return std::nullopt;
  std::string_view rest = answer.substr(scheme->size() + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    // On this system a file URL naming another host has no local path.
    if (!host.empty() && !ascii::iequals(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path = url::percent_decode(rest);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace ornave
