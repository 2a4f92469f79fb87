// What the program's loopback listeners share: a listening socket on
// 127.0.0.1 and accepted sockets that are close-on-exec from their first
// moment (WebKit starts its web and network processes with every descriptor
// that is not, so a listener opened without it would live on in them), and a
// bound on how many connections one listener holds.
//
//   asio::error_code ec = open_loopback_acceptor(acceptor);  // port: local_endpoint()
//   auto [ec, sock] = co_await accept_close_on_exec(acceptor);
//
// accept_close_on_exec() retries on its own when one connection fails before
// it could be taken, and waits and retries when the program is out of
// descriptors, so neither a flood of connections from another local process
// nor a connection that broke in the queue ends the accepting loop.
#pragma once

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <utility>

namespace ornave {

// Connections one listener holds at a time; beyond it the oldest connection
// that has not yet sent its whole request head is closed.
inline constexpr std::size_t kMaxListenerConnections = 64;

// The accept call the listeners make; tests put one in its place that fails
// the ways the system's may.
using AcceptCall = int (*)(int, sockaddr*, socklen_t*, int);
inline std::atomic<AcceptCall> loopback_accept{&::accept4};

// Opens, binds 127.0.0.1:0 and listens; the socket is close-on-exec and
// non-blocking.
inline asio::error_code open_loopback_acceptor(asio::ip::tcp::acceptor& acceptor) {
  asio::error_code ec;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return asio::error_code(errno, asio::system_category());
  acceptor.assign(asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  acceptor.non_blocking(true, ec);
  if (!ec) acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Failures of accept4 that concern one connection, not the listener: the
// connection was aborted or refused (a firewall rule) before it was taken,
// or a network error pending on it was passed on, which accept(2) asks
// callers to treat like EAGAIN; or a signal came.
inline bool accept_failed_one_connection(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPERM:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// The next connection, close-on-exec (accept4), as a socket on the acceptor's
// executor. When one connection failed it goes on with the next; out of
// descriptors (or buffers), it waits a little and tries again; it returns an
// error only when the acceptor was closed or broke.
inline asio::awaitable<std::pair<asio::error_code, asio::ip::tcp::socket>> accept_close_on_exec(
    asio::ip::tcp::acceptor& acceptor) {
  using asio::ip::tcp;
  using namespace std::chrono_literals;
  for (;;) {
    auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                              asio::experimental::as_tuple(asio::use_awaitable));
    if (wec || !acceptor.is_open())
      co_return std::pair{wec ? wec : asio::error::operation_aborted, tcp::socket(acceptor.get_executor())};
    int fd = loopback_accept.load()(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      if (accept_failed_one_connection(err)) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        asio::steady_timer pause(acceptor.get_executor(), 50ms);
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        continue;
      }
      co_return std::pair{asio::error_code(err, asio::system_category()), tcp::socket(acceptor.get_executor())};
    }
    tcp::socket sock(acceptor.get_executor());
    asio::error_code aec;
    sock.assign(tcp::v4(), fd, aec);
    if (aec) {
      ::close(fd);
      continue;
    }
    co_return std::pair{asio::error_code(), std::move(sock)};
  }
}

}  // namespace ornave
