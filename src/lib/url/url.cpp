// The basic URL parser as a state machine over UTF-8 bytes. The states and
// their order follow the URL Standard so that a reader can check one against
// the other; the setters' state overrides are not needed here and left out.
#include "lib/url/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "lib/url/encode_sets.h"

namespace ornave::url {
namespace {

using namespace detail;

constexpr std::array<std::pair<std::string_view, int>, 6> kSpecial = {
    {{"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

bool is_special(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return true;
  }
  return false;
}

bool is_windows_drive_letter(std::string_view s, bool normalized = false) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_lower(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(s[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

bool is_dot_segment(std::string_view s) {
  return !s.empty() && s.size() <= 6 && (s[0] == '.' || s[0] == '%') && (is_single_dot(s) || is_double_dot(s));
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The path of a non-opaque URL up to its second "/": the first segment.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  return path.substr(1, path.find('/', 1) - 1);
}

// The bytes that end or stop the one-pass reading of an authority or a path.
enum ByteClass : std::uint8_t { kSlash = 1, kBackslash = 2, kQueryOrFragment = 4, kAt = 8, kBracket = 16 };

inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  table['/'] = kSlash;
  table['\\'] = kBackslash;
  table['?'] = table['#'] = kQueryOrFragment;
  table['@'] = kAt;
  table['['] = table[']'] = kBracket;
  return table;
}();

// The shape of nearly every link, "scheme://[user[:password]@]host[:port][/path][?query][#fragment]"
// with a scheme other than file, no IPv6 literal, no backslash before the
// path and no dot segment, read in one pass. It gives what the state machine
// gives for such input; for anything else (including input that fails) it
// answers false, and the state machine parses the input. A path segment the
// pass does not take (a dot segment, a backslash) leaves `url` as the state
// machine would have it at that segment's start, which `resume_at` gives;
// otherwise `resume_at` stays 0 and the state machine starts over.
bool parse_plain_authority(std::string_view in, Url& url, std::size_t& resume_at) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  if (n == 0 || !is_ascii_alpha(static_cast<unsigned char>(in[0]))) return false;
  while (i < n && (is_ascii_alpha(static_cast<unsigned char>(in[i])) ||
                   is_ascii_digit(static_cast<unsigned char>(in[i])) || in[i] == '+' || in[i] == '-' || in[i] == '.')) {
    ++i;
  }
  if (i == n || in[i] != ':' || in.substr(i + 1, 2) != "//") return false;
  url.scheme.assign(in.substr(0, i));
  for (char& c : url.scheme) c = ascii_lower(c);
  if (url.scheme == "file") return false;
  const bool special = is_special(url.scheme);
  i += 3;

  // The authority ends at the path, query or fragment; its last "@" ends
  // the user information, whose first ":" starts the password.
  std::size_t host_at = i, last_at = std::string_view::npos;
  for (; i < n; ++i) {
    const std::uint8_t kind = kByteClass[static_cast<unsigned char>(in[i])];
    if (kind == 0) continue;
    if (kind & (kSlash | kQueryOrFragment)) break;
    if (kind & (kBracket | kBackslash)) return false;
    last_at = i;
  }
  const std::size_t authority_end = i;
  if (last_at != std::string_view::npos) {
    const std::string_view userinfo = in.substr(host_at, last_at - host_at);
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    host_at = last_at + 1;
  }
  const std::size_t host_end = std::min(authority_end, in.find(':', host_at));
  if (host_end == host_at) return false;
  auto host = parse_host(in.substr(host_at, host_end - host_at), !special);
  if (!host) return false;
  url.host = std::move(host);
  i = host_end;
  if (i < authority_end) {
    unsigned long port = 0;
    std::size_t digits = 0;
    for (++i; i < authority_end && is_ascii_digit(static_cast<unsigned char>(in[i])); ++i, ++digits) {
      port = port * 10 + static_cast<unsigned long>(in[i] - '0');
      if (port > 65535) return false;
    }
    if (i < authority_end) return false;
    if (digits > 0 && default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }

  // A special URL always has a path; without one it is "/". Only there is
  // a backslash a slash. The segments go to the path as one run; a dot
  // segment or a backslash hands over to the state machine at the start of
  // its segment, with the segments before it in the path.
  if (special && (i == n || in[i] != '/')) url.path.push_back('/');
  if (i < n && in[i] == '/') {
    const std::size_t path_at = i;
    std::size_t segment_at = i + 1;
    const std::uint8_t stops = kSlash | kQueryOrFragment | (special ? kBackslash : 0);
    for (++i;; ++i) {
      const std::uint8_t kind = i < n ? kByteClass[static_cast<unsigned char>(in[i])] & stops : kQueryOrFragment;
      if (kind == 0) continue;
      const bool end = kind == kQueryOrFragment;
      if (kind == kBackslash || is_dot_segment(in.substr(segment_at, i - segment_at))) {
        append_encoded(url.path, in.substr(path_at, segment_at - 1 - path_at), EncodeSet::Path);
        resume_at = segment_at;
        return false;
      }
      if (end) break;
      segment_at = i + 1;
    }
    append_encoded(url.path, in.substr(path_at, i - path_at), EncodeSet::Path);
  }
  if (i < n && in[i] == '?') {
    const std::size_t from = ++i;
    i = std::min(n, in.find('#', from));
    url.query.emplace();
    append_encoded(*url.query, in.substr(from, i - from), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  }
  if (i < n && in[i] == '#') {
    url.fragment.emplace();
    append_encoded(*url.fragment, in.substr(i + 1), EncodeSet::Fragment);
  }
  return true;
}

class Parser {
 public:
  // The result is built in `url` (empty, and not `base`). Leading and
  // trailing C0 controls and spaces go, and so do tabs and newlines anywhere
  // in the input. Most input is ASCII without tabs or newlines: it is parsed
  // where it lies, without a copy.
  Parser(std::string_view input, const Url* base, Url& url) : base_(base), url_(url) {
    std::size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    in_ = input.substr(begin, end - begin);
    // Without branches, so that the compiler can test many bytes at once.
    unsigned high = 0, controls = 0;
    for (unsigned char c : in_) {
      high |= c;
      controls |= static_cast<unsigned>(c == '\t') | static_cast<unsigned>(c == '\n') |
                  static_cast<unsigned>(c == '\r');
    }
    if ((high & 0x80) == 0 && controls == 0) return;
    std::string kept;
    kept.reserve(in_.size());
    for (char c : in_) {
      if (c != '\t' && c != '\n' && c != '\r') kept.push_back(c);
    }
    owned_ = to_scalar_values(kept);
    in_ = owned_;
  }

  bool run() {
    std::size_t resume_at = 0;
    if (parse_plain_authority(in_, url_, resume_at)) return true;
    if (resume_at > 0) {
      special_ = url_.special();
      state_ = State::Path;
      p_ = static_cast<std::ptrdiff_t>(resume_at);
    } else {
      url_ = Url();
    }
    for (;; ++p_) {
      if (!step()) return false;
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return true;
  }

 private:
  static constexpr int kEof = -1;

  int c() const {
    return p_ >= 0 && p_ < static_cast<std::ptrdiff_t>(in_.size())
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)])
               : kEof;
  }
  // The bytes from p_ on, up to the first that `stop` accepts or `set`
  // encodes, go to `out` at once; p_ is left on the last of them, so the
  // caller's next step sees the byte that ended the run. Answers false (and
  // does nothing) when the byte at p_ itself ends the run.
  template <class Stop>
  bool copy_run(std::string& out, EncodeSet set, Stop stop) {
    const auto from = static_cast<std::size_t>(p_);
    std::size_t to = from;
    while (to < in_.size()) {
      const auto b = static_cast<unsigned char>(in_[to]);
      if (stop(b) || encodes(set, b)) break;
      ++to;
    }
    if (to == from) return false;
    out.append(in_.data() + from, to - from);
    p_ = static_cast<std::ptrdiff_t>(to) - 1;
    return true;
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < in_.size() ? in_.substr(next) : std::string_view();
  }
  std::string_view rest() const {  // from the current byte on
    auto here = static_cast<std::size_t>(p_);
    return here < in_.size() ? in_.substr(here) : std::string_view();
  }
  bool special() const { return special_; }
  bool end_of_authority(int ch) const {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\');
  }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special(url_.scheme);
  }

  void shorten_path() {
    auto& path = url_.path;
    if (path.empty()) return;
    const std::size_t last = path.rfind('/');
    if (last == 0 && url_.scheme == "file" && is_windows_drive_letter(std::string_view(path).substr(1), true)) return;
    path.resize(last);
  }

  // "?" starts an empty query, "#" an empty fragment; any other code point
  // leaves the state as it is and answers false.
  bool begin_query_or_fragment(int ch) {
    if (ch == '?') {
      url_.query = std::string();
      state_ = State::Query;
    } else if (ch == '#') {
      url_.fragment = std::string();
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // One step of the state machine for the byte at p_ (or EOF). False means
  // failure.
  bool step();

  std::string_view in_;
  std::string owned_;  // the cleaned input, when it had to be changed
  const Url* base_;
  Url& url_;
  bool special_ = false;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

bool Parser::step() {
  const int ch = c();
  switch (state_) {
    case State::SchemeStart:
      if (ch != kEof && is_ascii_alpha(static_cast<unsigned char>(ch))) {
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return true;

    case State::Scheme:
      if (ch != kEof && (is_ascii_alpha(static_cast<unsigned char>(ch)) ||
                         is_ascii_digit(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
        buffer_.push_back(ascii_lower(static_cast<char>(ch)));
      } else if (ch == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special_ && base_ && base_->scheme == url_.scheme) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special_) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining()[0] == '/') {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path = true;
          url_.path.clear();
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        p_ = -1;
      }
      return true;

    case State::NoScheme:
      if (!base_ || (base_->opaque_path && ch != '#')) return false;
      if (base_->opaque_path && ch == '#') {
        set_scheme(base_->scheme);
        url_.opaque_path = true;
        url_.path = base_->path;
        url_.query = base_->query;
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (base_->scheme != "file") {
        state_ = State::Relative;
        --p_;
      } else {
        state_ = State::File;
        --p_;
      }
      return true;

    case State::SpecialRelativeOrAuthority:
      if (ch == '/' && !remaining().empty() && remaining()[0] == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return true;

    case State::PathOrAuthority:
      if (ch == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::Relative:
      set_scheme(base_->scheme);
      if (ch == '/' || (special_ && ch == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (!begin_query_or_fragment(ch) && ch != kEof) {
          url_.query.reset();
          shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return true;

    case State::RelativeSlash:
      if (special_ && (ch == '/' || ch == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (ch == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (ch == '/' && !remaining().empty() && remaining()[0] == '/') {
        ++p_;
      } else {
        --p_;
      }
      return true;

    case State::SpecialAuthorityIgnoreSlashes:
      if (ch != '/' && ch != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return true;

    case State::Authority:
      if (ch == '@') {
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (unsigned char b : buffer_) {
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (end_of_authority(ch)) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else if (!copy_run(buffer_, EncodeSet::C0Control,
                           [this](unsigned char b) { return b == '@' || b >= 0x80 || end_of_authority(b); })) {
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::Host:
      if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        url_.host = parse_host(buffer_, !special_);
        if (!url_.host) return false;
        buffer_.clear();
        state_ = State::Port;
      } else if (end_of_authority(ch)) {
        --p_;
        if (special_ && buffer_.empty()) return false;
        url_.host = parse_host(buffer_, !special_);
        if (!url_.host) return false;
        buffer_.clear();
        state_ = State::PathStart;
      } else if (!copy_run(buffer_, EncodeSet::C0Control, [this](unsigned char b) {
                   return b == ':' || b == '[' || b == ']' || b >= 0x80 || end_of_authority(b);
                 })) {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::Port:
      if (ch != kEof && is_ascii_digit(static_cast<unsigned char>(ch))) {
        buffer_.push_back(static_cast<char>(ch));
      } else if (end_of_authority(ch)) {
        if (!buffer_.empty()) {
          unsigned long port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<unsigned long>(d - '0');
            if (port > 65535) return false;
          }
          auto def = default_port(url_.scheme);
          if (def && *def == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return false;
      }
      return true;

    case State::File:
      set_scheme("file");
      url_.host = Host{HostKind::Empty, {}};
      if (ch == '/' || ch == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (!begin_query_or_fragment(ch) && ch != kEof) {
          url_.query.reset();
          if (!starts_with_windows_drive_letter(rest())) {
            shorten_path();
          } else {
            url_.path.clear();
          }
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileSlash:
      if (ch == '/' || ch == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          const std::string_view drive = first_segment(base_->path);
          if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
              is_windows_drive_letter(drive, true)) {
            url_.path.push_back('/');
            url_.path.append(drive);
          }
        }
        state_ = State::Path;
        --p_;
      }
      return true;

    case State::FileHost:
      if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host = Host{HostKind::Empty, {}};
          state_ = State::PathStart;
        } else {
          auto host = parse_host(buffer_, !special_);
          if (!host) return false;
          if (host->text == "localhost") host = Host{HostKind::Empty, {}};
          url_.host = std::move(host);
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(ch));
      }
      return true;

    case State::PathStart:
      if (special_) {
        state_ = State::Path;
        if (ch != '/' && ch != '\\') --p_;
      } else if (!begin_query_or_fragment(ch) && ch != kEof) {
        state_ = State::Path;
        if (ch != '/') --p_;
      }
      return true;

    case State::Path:
      if (ch == kEof || ch == '/' || (special_ && ch == '\\') || ch == '?' || ch == '#') {
        const bool slash = ch == '/' || (special_ && ch == '\\');
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path.push_back('/');
        } else if (is_single_dot(buffer_) && !slash) {
          url_.path.push_back('/');
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path.push_back('/');
          url_.path += buffer_;
        }
        buffer_.clear();
        begin_query_or_fragment(ch);
      } else if (!copy_run(buffer_, EncodeSet::Path, [this](unsigned char b) {
                   return b == '/' || b == '?' || b == '#' || (special_ && b == '\\');
                 })) {
        append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
      }
      return true;

    case State::OpaquePath:
      if (begin_query_or_fragment(ch)) return true;
      if (ch == ' ') {
        // A space before the query or fragment would be lost as trailing
        // space of the path, so it is kept encoded there.
        auto next = remaining();
        if (!next.empty() && (next[0] == '?' || next[0] == '#')) {
          url_.path += "%20";
        } else {
          url_.path.push_back(' ');
        }
      } else if (ch != kEof && !copy_run(url_.path, EncodeSet::C0Control,
                                         [](unsigned char b) { return b == '?' || b == '#' || b == ' '; })) {
        append_encoded(url_.path, static_cast<unsigned char>(ch), EncodeSet::C0Control);
      }
      return true;

    case State::Query:
      if (ch == '#') {
        url_.fragment = std::string();
        state_ = State::Fragment;
      } else if (ch != kEof) {
        const EncodeSet set = special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
        if (!copy_run(*url_.query, set, [](unsigned char b) { return b == '#'; })) {
          append_encoded(*url_.query, static_cast<unsigned char>(ch), set);
        }
      }
      return true;

    case State::Fragment:
      if (ch != kEof && !copy_run(*url_.fragment, EncodeSet::Fragment, [](unsigned char) { return false; })) {
        append_encoded(*url_.fragment, static_cast<unsigned char>(ch), EncodeSet::Fragment);
      }
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& [name, port] : kSpecial) {
    if (name == scheme) return port < 0 ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
  }
  return std::nullopt;
}

bool Url::special() const { return is_special(scheme); }

namespace {

void append_port(std::string& out, std::uint16_t port) {
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  (void)ec;  // five digits always fit
  out.append(digits, end);
}

}  // namespace

std::string Url::host_and_port() const {
  if (!host) return {};
  std::string out = host->text;
  if (port) {
    out.push_back(':');
    append_port(out, *port);
  }
  return out;
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->text.size() : 0) + path.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host->text;
    if (port) {
      out.push_back(':');
      append_port(out, *port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    // Without "/." the empty first segment would read as an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

// Built where it is returned: a Url is seven strings, too many to move.
std::optional<Url> parse(std::string_view input, const Url* base) {
  std::optional<Url> url(std::in_place);
  if (!Parser(input, base, *url).run()) url.reset();
  return url;
}

}  // namespace ornave::url
