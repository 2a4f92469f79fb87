#include "lib/net/transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "lib/ascii.h"
#include "lib/net/proxy.h"

namespace ornave::net::detail {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct StrFree {
  void operator()(char* s) const { curl_free(s); }
};

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, StrFree> owned(raw);
  return raw;
}

struct UrlParts {
  bool ok = false;
  std::string scheme, host, port;
};

UrlParts parse_url(const std::string& url) {
  UrlParts p;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return p;
  p.scheme = url_part(u.get(), CURLUPART_SCHEME);
  p.host = url_part(u.get(), CURLUPART_HOST);
  p.port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.scheme = ascii::lowered(p.scheme);
  p.host = ascii::lowered(p.host);
  p.ok = !p.scheme.empty() && !p.host.empty();
  return p;
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// HTTP admits horizontal tab and visible bytes (obs-text included) in a field
// value; CR, LF and the other control bytes would let a value end the header
// or the head, so such a request is never built.
bool valid_header_value(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool valid_header_name(std::string_view n) {
  return !n.empty() &&
         std::all_of(n.begin(), n.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool has_header(const std::vector<Header>& hs, std::string_view name) {
  return std::any_of(hs.begin(), hs.end(), [&](const Header& h) { return ascii::iequals(h.name, name); });
}

void drop_headers(std::vector<Header>& hs, std::initializer_list<std::string_view> names) {
  std::erase_if(hs, [&](const Header& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ascii::iequals(h.name, n); });
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_followed_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpError error_for(FailureKind kind, std::string_view what, const std::string& url) {
  return HttpError{kind, std::string(what) + " for url (" + url + ")"};
}

// Counts a line of a head or of the trailers against its bound; false once
// the section has passed it.
bool within_head_bound(std::size_t& bytes, std::size_t& lines, std::size_t line) {
  bytes += line;
  ++lines;
  return bytes <= kMaxHeadBytes && lines <= kMaxHeadLines;
}

// Over HTTP/2 libcurl gathers a head, and apart from it the trailers, in a
// buffer of its own (128 KiB) before any line of them reaches on_header, and
// once one is full it fails the stream from its own header callback. That
// bound is below ours, so a head or trailers past it are past ours too, and
// fail alike. (A failure of our own callbacks has set a flag of its own
// before this is asked.)
bool past_libcurls_head_buffer(const Transfer& t, CURLcode code) {
  return code == CURLE_RECV_ERROR &&
         std::string_view(t.errbuf).find("nghttp2_session_mem_recv() returned -902") != std::string_view::npos;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  std::string_view line(data, total);
  // Once the final head has ended, what comes are the trailers of a chunked
  // body. Nothing here needs them: they are counted, never kept, and a line
  // in them that looks like a status line is one more trailer.
  if (t.head_complete) {
    if (!within_head_bound(t.trailer_bytes, t.trailer_lines, total)) {
      t.oversized = true;
      return 0;
    }
    t.last_progress = std::chrono::steady_clock::now();
    return total;
  }
  if (!within_head_bound(t.head_bytes, t.head_lines, total)) {
    t.oversized = true;
    return 0;
  }
  t.last_progress = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found", "HTTP/2 200": a new header block begins.
    t.resp.headers.clear();
    t.resp.reason.clear();
    t.following = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      int status = 0;
      size_t i = 0;
      for (; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i)
        status = status * 10 + (rest[i] - '0');
      t.resp.status = status;
      if (i < rest.size() && rest[i] == ' ') t.resp.reason = std::string(trim(rest.substr(i + 1)));
    }
    // "100 Continue" and the other interim answers say nothing of when the
    // service will answer: the wait for the answer goes on past them.
    if (t.resp.status < 100 || t.resp.status >= 200) t.answer_begun = true;
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.resp.status >= 100 && t.resp.status < 200) return total;  // an interim answer
    t.head_complete = true;
    t.following = is_followed_status(t.resp.status) && t.resp.header("location").has_value();
    if (t.req.failed_status_unread && t.resp.status >= 400 && t.resp.status <= 599) {
      t.status_unread = true;
      return 0;
    }
    if (!t.following && t.on_head && !t.on_head(t.resp)) {
      t.stopped = true;
      return 0;
    }
    return total;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t.resp.headers.push_back(
        Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t total = size * count;
  t.last_progress = std::chrono::steady_clock::now();
  // A redirect's own body is of no interest, but it costs time and bytes
  // like any other: it counts toward the bound, and is bounded even where the
  // final body is not, or a redirect whose body never ends would keep the
  // request going for good. A piece counts once, when it is taken: one held
  // back is offered again.
  const std::size_t bound = t.following ? std::min(t.req.max_body, kDefaultMaxBody) : t.req.max_body;
  if (bound != kStreamedWithoutBound && t.body_bytes + total > bound) {
    t.oversized = true;
    return 0;
  }
  if (t.on_paced && !t.following) {
    switch (t.on_paced(std::string_view(data, total), t.resume)) {
      case Pace::Take:
        t.body_bytes += total;
        return total;
      case Pace::Hold:
        t.held = true;
        t.held_since = t.last_progress;
        return CURL_WRITEFUNC_PAUSE;
      case Pace::Stop:
        t.stopped = true;
        return 0;
    }
  }
  t.body_bytes += total;
  if (t.following) return total;
  if (t.on_head) {
    if (!t.on_data(std::string_view(data, total))) {
      t.stopped = true;
      return 0;
    }
    return total;
  }
  t.resp.body.append(data, total);
  return total;
}

// Called by libcurl about once a second while nothing moves (and whenever
// something does): the blocking client's idle limit, and the asynchronous
// one's between its own checks.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  if (down != t.seen_down || up != t.seen_up) {
    t.seen_down = down;
    t.seen_up = up;
    t.last_progress = now;
    return 0;
  }
  if (!past_idle_limit(t, now)) return 0;
  t.stalled = true;
  return 1;
}

// The connection's socket, close-on-exec from the start: a process started
// meanwhile (the web view's) must not hold it.
curl_socket_t open_socket(void*, curlsocktype purpose, curl_sockaddr* addr) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

std::chrono::milliseconds quiet_limit(const Transfer& t) {
  const TimeLimits& limits = t.options.limits;
  if (limits.idle.count() <= 0) return limits.idle;
  const bool sent = !t.req.body || t.seen_up >= static_cast<curl_off_t>(t.req.body->size());
  if (sent && !t.answer_begun && t.req.slow_to_answer) return std::max(limits.idle, limits.first_byte);
  return limits.idle;
}

bool past_idle_limit(const Transfer& t, std::chrono::steady_clock::time_point now) {
  if (t.held) return t.hold_limit.count() > 0 && now - t.held_since >= t.hold_limit;
  const auto limit = quiet_limit(t);
  return limit.count() > 0 && now - t.last_progress >= limit;
}

std::chrono::steady_clock::time_point next_look(const Transfer& t, std::chrono::steady_clock::time_point now) {
  const auto idle = t.options.limits.idle;
  if (t.held) return t.hold_limit.count() > 0 ? std::min(t.held_since + t.hold_limit, now + idle) : now + idle;
  return std::min(t.last_progress + quiet_limit(t), now + idle);
}

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Transfer::~Transfer() {
  if (easy != nullptr) curl_easy_cleanup(easy);
  curl_slist_free_all(header_list);
}

std::string origin_of(const std::string& url) {
  UrlParts p = parse_url(url);
  if (!p.ok) return {};
  return p.scheme + "://" + p.host + ":" + p.port;
}

Result<Unit, HttpError> check_request(const Request& request) {
  const HttpError refused{FailureKind::Builder, "builder error"};
  UrlParts p = parse_url(request.url);
  if (!p.ok || p.scheme != "https") return refused;
  if (request.method.empty() || !valid_header_name(request.method)) return refused;
  for (const Header& h : request.headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) return refused;
  }
  return Unit{};
}

bool prepare_hop(Transfer& t) {
  if (Result<Unit, HttpError> checked = check_request(t.req); !checked) {
    t.error = std::move(checked).error();
    return false;
  }
  t.resp = Response{};
  t.resp.url = t.req.url;
  // A held body always has a bound; only a reader of its own may go without.
  if (!t.on_head && t.req.max_body == kStreamedWithoutBound) {
    t.error = HttpError{FailureKind::Builder, "builder error"};
    return false;
  }
  t.head_complete = t.following = t.stopped = t.stalled = t.held = t.answer_begun = t.oversized = false;
  t.status_unread = false;
  t.head_bytes = t.head_lines = t.trailer_bytes = t.trailer_lines = 0;
  t.last_progress = std::chrono::steady_clock::now();
  t.seen_down = t.seen_up = 0;
  t.errbuf[0] = '\0';
  if (t.easy == nullptr) {
    t.easy = curl_easy_init();
  } else {
    curl_easy_reset(t.easy);
  }
  curl_slist_free_all(t.header_list);
  t.header_list = nullptr;
  if (t.easy == nullptr) {
    t.error = HttpError{FailureKind::Builder, "builder error"};
    return false;
  }
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, t.req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, under our rules
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_socket);  // the asynchronous client sets its own
  // Trust comes from one bundle file, which libcurl then parses once per multi
  // handle and keeps (a CA directory, looked up per handshake, would stop
  // that); the system bundle holds the directory's certificates as well.
  curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  if (!t.options.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, t.options.ca_file.c_str());

  ProxyChoice proxy = proxy_from_environment("https");
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());  // "" means none, and stops libcurl's own lookup
  if (!proxy.no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

  if (t.req.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t.req.timeout.count()));
  const auto connect = t.req.connect_timeout.count() > 0 ? t.req.connect_timeout : t.options.limits.connect;
  if (connect.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  if (t.options.limits.idle.count() > 0) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string& m = t.req.method;
  if (t.req.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body->data());
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  for (const Header& h : t.req.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    t.header_list = curl_slist_append(t.header_list, line.c_str());
  }
  // libcurl would otherwise add headers of its own: an "Expect" on large
  // bodies and a form content type on any body.
  t.header_list = curl_slist_append(t.header_list, "Expect:");
  if (t.req.body && !has_header(t.req.headers, "content-type")) {
    t.header_list = curl_slist_append(t.header_list, "Content-Type:");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return true;
}

HopEnd finish_hop(Transfer& t, CURLcode code) {
  // Past its bound, or held past its hold limit: the body is not to be had.
  if (t.oversized || (t.stalled && t.held)) {
    t.error = HttpError{FailureKind::Body, "error decoding response body"};
    return HopEnd::Finished;
  }
  const std::string& url = t.req.url;
  // The status and headers are whole; the body was never to be read.
  if (t.status_unread) return HopEnd::Finished;
  // The reader ended it: whatever it took is not the whole body.
  if (t.stopped) {
    t.error = error_for(FailureKind::Stopped, "error reading response body", url);
    return HopEnd::Finished;
  }
  if (code != CURLE_OK) {
    if (past_libcurls_head_buffer(t, code)) {
      t.error = HttpError{FailureKind::Body, "error decoding response body"};
      return HopEnd::Finished;
    }
    if (code == CURLE_OPERATION_TIMEDOUT || t.stalled) {
      t.error = error_for(FailureKind::Timeout, "error sending request", url);
    } else if (t.head_complete && !t.following) {
      t.error = error_for(FailureKind::Body, "error reading response body", url);
    } else {
      t.error = error_for(FailureKind::Send, "error sending request", url);
    }
    return HopEnd::Finished;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  if (!t.following) return HopEnd::Finished;

  char* next = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &next);
  std::string target = next != nullptr ? next : "";
  Request probe;
  probe.url = target;
  if (target.empty() || t.redirects >= kMaxRedirects || !check_request(probe)) {
    t.error = error_for(FailureKind::Redirect, "error following redirect", url);
    return HopEnd::Finished;
  }
  ++t.redirects;
  const int s = t.resp.status;
  if ((s == 303 && t.req.method != "HEAD") || ((s == 301 || s == 302) && t.req.method == "POST")) {
    t.req.method = "GET";
    t.req.body.reset();
    drop_headers(t.req.headers, {"content-type", "content-length"});
  }
  // Credentials stay with the origin they were meant for.
  if (origin_of(target) != origin_of(url)) {
    drop_headers(t.req.headers, {"authorization", "cookie", "proxy-authorization"});
  }
  t.req.url = std::move(target);
  return HopEnd::FollowRedirect;
}

}  // namespace ornave::net::detail
