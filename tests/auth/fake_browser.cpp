/*
 * Plays the user's side of a browser sign-in on background threads. open() records the address and
 * starts a thread, which asks the script for a redirect, fetches it over a raw loopback socket and
 * stores the answer. The lists of addresses, visits and threads change under one mutex, and one
 * condition variable wakes tests waiting for either an opening or a visit. The provider scripts
 * draw their codes and tokens from the AuthBook they are given.
 */
#include "auth/fake_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/redirect_query.h"
#include "lib/url/percent.h"

namespace ornave::testing {
namespace {

int connect_loopback(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Visit http_get(unsigned short port, const std::string& target, const std::vector<std::string>& headers) {
  Visit v;
  int fd = connect_loopback(port);
  if (fd < 0) return v;
  timeval tv{60, 0};  // far above the page's own time, even on a loaded machine
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[8192];
  for (;;) {
    // The loop ends when the peer closes (0), or on an error or the 60-second receive timeout
    // (-1); whatever has arrived by then is parsed.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return v;
  v.head = all.substr(0, end);
  v.body = all.substr(end + 4);
  // In "HTTP/1.1 200 OK" the code starts at offset 9, giving 200; any other protocol prefix leaves
  // status at 0.
  if (v.head.starts_with("HTTP/1.1 ")) v.status = std::stoi(v.head.substr(9, 3));
  return v;
}

bool port_open(unsigned short port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

unsigned short port_of(const std::string& u) {
  auto p = u.find("127.0.0.1:");
  return static_cast<unsigned short>(std::stoi(u.substr(p + 10)));
}

std::string target_of(const std::string& u) {
  auto host = u.find("//");
  auto slash = u.find_first_of("/?", host + 2);
  if (slash == std::string::npos) return "/";
  std::string t = u.substr(slash);
  return t[0] == '?' ? "/" + t : t;
}

FakeBrowser::FakeBrowser(Script script, std::string accept_language)
    : script_(std::move(script)), lang_(std::move(accept_language)) {}

FakeBrowser::~FakeBrowser() {
  // Joining before the members are destroyed keeps script_, mu_ and visits_ alive for threads
  // still running.
  for (auto& t : threads_) t.join();
}

Status FakeBrowser::open(const std::string& url) {
  // The hook runs before mu_ is taken, so it may call opened(). A set fail_with then returns with
  // nothing recorded and no thread started.
  if (on_open) on_open();
  if (fail_with) return CommandError{*fail_with};
  std::lock_guard lock(mu_);
  opened_.push_back(url);
  cv_.notify_all();
  threads_.emplace_back([this, url] {
    auto next = script_ ? script_(url) : std::nullopt;
    if (!next) return;
    std::vector<std::string> headers{"Sec-Fetch-Dest: document"};  // a top-level navigation
    if (!lang_.empty()) headers.push_back("Accept-Language: " + lang_);
    Visit v = http_get(port_of(*next), target_of(*next), headers);
    std::lock_guard l(mu_);
    visits_.push_back(std::move(v));
    cv_.notify_all();
  });
  return Unit{};
}

std::vector<std::string> FakeBrowser::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

bool FakeBrowser::wait_opened(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return opened_.size() >= n; });
}

std::optional<Visit> FakeBrowser::wait_visit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // A visit already stored satisfies this at once, so a second call does not wait for a newer one.
  if (!cv_.wait_for(lock, limit, [&] { return !visits_.empty(); })) return std::nullopt;
  return visits_.back();
}

FakeBrowser::Script google_provider(AuthBook& book) {
  // The book is held by reference and used on the browser's thread, so it must outlive the
  // FakeBrowser.
  return [&book](const std::string& address) -> std::optional<std::string> {
    std::string_view query = auth::request_query(address);
    auto redirect = auth::query_param(query, "redirect_uri");
    auto state = auth::query_param(query, "state");
    auto challenge = auth::query_param(query, "code_challenge");
    if (!redirect || !state || !challenge) return std::nullopt;
    std::string code = book.issue_google_code(*challenge);
    std::string escaped;
    // A code "4/0A+b" goes out as "4%2F0A+b".
    for (char c : code) escaped += c == '/' ? std::string("%2F") : std::string(1, c);
    return *redirect + "/?state=" + *state + "&code=" + escaped + "&scope=email%20profile";
  };
}

FakeBrowser::Script apple_provider(AuthBook& book) {
  return [&book](const std::string& address) -> std::optional<std::string> {
    auto port = auth::query_param(auth::request_query(address), "port");
    if (!port) return std::nullopt;
    return "http://127.0.0.1:" + *port + "/auth/done?ott=" + book.issue_ott();
  };
}

}  // namespace ornave::testing
