// What the program's loopback listeners share: a listening socket on
// 127.0.0.1 and accepted sockets that are close-on-exec from their first
// moment (WebKit starts its web and network processes with every descriptor
// that is not, so a listener opened without it would live on in them), a
// bound on how many connections one listener holds, and the Host values that
// name the listener.
//
//   asio::error_code ec = open_loopback_acceptor(acceptor);  // port: local_endpoint()
//   auto [ec, sock] = co_await accept_close_on_exec(acceptor);
//   if (!connections.admit()) continue;                        // full: dropped
//   ListenerConnections::Place place(connections, sock);      // in the reader
//   ... read the head ...
//   if (!place.head_in()) co_return;                           // closed to make room
//
// accept_close_on_exec() retries on its own when one connection fails before
// it could be taken, and waits and retries when the program is out of
// descriptors or the same failure comes again, so neither a flood of
// connections from another local process nor a connection that broke in the
// queue ends the accepting loop or spins it.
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
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/ascii.h"

namespace ornave {

// Connections one listener holds at a time; beyond it the oldest connection
// that has not yet sent its whole request head is closed.
inline constexpr std::size_t kMaxListenerConnections = 64;

// How long the accepting loop waits before it tries again, out of
// descriptors or after a failure that came again.
inline constexpr std::chrono::milliseconds kAcceptPause{50};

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
// executor. When one connection failed it goes on with the next at once; out
// of descriptors (or buffers), or when a connection failed again right after
// one did, it waits a little and tries again: a connection that a security
// module refuses stays queued and fails each accept alike (EPERM), which
// would otherwise spin the loop. It returns an error only when the acceptor
// was closed or broke.
inline asio::awaitable<std::pair<asio::error_code, asio::ip::tcp::socket>> accept_close_on_exec(
    asio::ip::tcp::acceptor& acceptor) {
  using asio::ip::tcp;
  using namespace std::chrono_literals;
  bool failed_just_now = false;  // the accept before this one failed for one connection
  for (;;) {
    auto [wec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                              asio::experimental::as_tuple(asio::use_awaitable));
    if (wec || !acceptor.is_open())
      co_return std::pair{wec ? wec : asio::error::operation_aborted, tcp::socket(acceptor.get_executor())};
    int fd = loopback_accept.load()(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      const bool one_connection = accept_failed_one_connection(err);
      if (one_connection && !failed_just_now) {
        failed_just_now = true;
        continue;
      }
      if (one_connection || err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        asio::steady_timer pause(acceptor.get_executor(), kAcceptPause);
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

// Whether a request's Host field names the listener on `port`: the address
// "127.0.0.1:<port>", or "localhost:<port>" in any letter case, as host
// names are (a service may send the browser there). Another site reaches the
// port only through a name of its own that resolves to the loopback address,
// and its Host shows that name; browsers resolve "localhost" themselves, so
// no other site can make it stand there.
inline bool is_own_host(std::string_view host, unsigned short port) {
  const std::string tail = ":" + std::to_string(port);
  if (!host.ends_with(tail)) return false;
  const std::string_view name = host.substr(0, host.size() - tail.size());
  return name == "127.0.0.1" || ascii::iequals(name, "localhost");
}

// The connections one listener holds, at most kMaxListenerConnections. A full
// listener makes room by closing the oldest connection that has not yet sent
// its whole request head. Such a connection is closed whatever its read has
// done: its head may have come in between the read's end and its reader's
// turn, so the reader asks head_in() before it serves, and a connection
// closed to make room is never served. Not locked: one listener's accepts
// and readers run on one thread or strand.
class ListenerConnections {
 public:
  class Place;

  // For a connection just accepted: true when it is to be served (room was
  // made if needed), false when it is to be dropped, every connection held
  // being past its head (answers are being written).
  bool admit() {
    if (open_ >= kMaxListenerConnections && !make_room()) return false;
    ++open_;
    return true;
  }

  // Closes the oldest connection still waiting for its head; false when
  // there is none.
  inline bool make_room();

  // Test seam: runs in every reader's head_in() before it decides, where any
  // other work of the listener's strand (an accept making room) may have run
  // since the read ended.
  void set_head_hook(std::function<void(ListenerConnections&)> hook) { head_hook_ = std::move(hook); }

 private:
  std::size_t open_ = 0;
  std::list<Place*> waiting_;  // oldest first
  std::function<void(ListenerConnections&)> head_hook_;
};

// One admitted connection, from its reader's start to its end.
class ListenerConnections::Place {
 public:
  Place(ListenerConnections& connections, asio::ip::tcp::socket& sock)
      : connections_(connections), sock_(sock), at_(connections.waiting_.insert(connections.waiting_.end(), this)) {}
  ~Place() {
    if (at_) connections_.waiting_.erase(*at_);
    --connections_.open_;
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // Called once the head's read has ended, however it ended: true when the
  // connection is still the reader's to serve, from now on never closed to
  // make room; false when it was closed to make room meanwhile, even if its
  // whole head had come in.
  bool head_in() {
    if (connections_.head_hook_) connections_.head_hook_(connections_);
    if (closed_) return false;
    if (at_) connections_.waiting_.erase(*at_);
    at_.reset();
    return true;
  }

 private:
  friend class ListenerConnections;
  ListenerConnections& connections_;
  asio::ip::tcp::socket& sock_;
  std::optional<std::list<Place*>::iterator> at_;  // while waiting for the head
  bool closed_ = false;                            // closed to make room
};

inline bool ListenerConnections::make_room() {
  if (waiting_.empty()) return false;
  Place* oldest = waiting_.front();
  waiting_.pop_front();
  oldest->at_.reset();
  oldest->closed_ = true;
  asio::error_code ignored;
  oldest->sock_.close(ignored);
  return true;
}

}  // namespace ornave
