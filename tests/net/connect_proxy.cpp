/*
 * Listens on loopback and relays bytes between a client and the local port named in its CONNECT
 * request. The constructor starts an acceptor thread, which gives each accepted socket a tunnel
 * thread of its own. Request lines are shared under mu_, so a test can read them while tunnels
 * run. The accept and relay loops wait at most 100 ms in poll before looking at stop_ again, which
 * the destructor sets before it joins.
 */
#include "net/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ornave::testing {

ConnectProxy::ConnectProxy() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_fd_, 16);
  // sin_port was left at zero, so the kernel picked a free port; getsockname reads it back for
  // url().
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // The acceptor has been joined, so tunnels_ can no longer grow and is walked without mu_.
  for (auto& t : tunnels_) t.join();
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void ConnectProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::lock_guard lock(mu_);
    tunnels_.emplace_back([this, c] { tunnel(c); });
  }
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(client);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  std::string line = head.substr(0, head.find("\r\n"));
  {
    // Recorded before the target is looked at, so requests answered with 502 show up in requests()
    // too.
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  // "CONNECT 127.0.0.1:port HTTP/1.1": only loopback targets are tunnelled.
  int upstream = -1;
  auto colon = line.rfind(':');
  if (line.starts_with("CONNECT 127.0.0.1:") && colon != std::string::npos) {
    int port = std::atoi(line.c_str() + colon + 1);
    upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(upstream);
      upstream = -1;
    }
  }
  if (upstream < 0) {
    const char* no = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    ::send(client, no, std::strlen(no), MSG_NOSIGNAL);
    ::close(client);
    return;
  }
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  ::send(client, ok, std::strlen(ok), MSG_NOSIGNAL);
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stop_) {
    if (::poll(fds, 2, 100) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // 1 - i picks the other socket. End of stream, an error or a short send in either direction
      // ends the whole tunnel.
      if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) closed = true;
    }
    if (closed) break;
  }
  ::close(client);
  ::close(upstream);
}

}  // namespace ornave::testing
