// A reader of one answer that takes it at its own pace: a small receive
// buffer, so that what it has not read yet stays upstream.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ornave::testing {

class PacedReader {
 public:
  PacedReader(unsigned short port, const std::string& request) : sock_(io_) {
    sock_.open(asio::ip::tcp::v4());
    int small = 64 * 1024;
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval limit{10, 0};  // a read that gets nothing this long fails the test
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sock_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(sock_, asio::buffer(request));
  }
  // Reads until the head and `body_bytes` of the body are in, or the server
  // closes, or nothing comes for the time limit.
  void read_until_body(std::size_t body_bytes) {
    std::array<char, 65536> chunk;
    while (!closed && (!head_end() || got.size() - *head_end() < body_bytes)) {
      asio::error_code ec;
      std::size_t n = sock_.read_some(asio::buffer(chunk), ec);
      if (ec) {
        closed = true;
        break;
      }
      got.append(chunk.data(), n);
    }
  }
  // Reads at most `piece` bytes at a time with `gap` after each, until the
  // server ends the connection (or nothing comes for the time limit).
  void read_at_pace(std::size_t piece, std::chrono::milliseconds gap) {
    std::vector<char> chunk(piece);
    auto last = std::chrono::steady_clock::now();
    while (!closed) {
      asio::error_code ec;
      const std::size_t n = sock_.read_some(asio::buffer(chunk), ec);
      const auto now = std::chrono::steady_clock::now();
      longest_wait = std::max(longest_wait, now - last);
      last = now;
      got.append(chunk.data(), n);
      if (ec) {
        closed = true;
      } else {
        std::this_thread::sleep_for(gap);
      }
    }
  }
  // Reads on until the server ends the connection (with a close or a
  // reset); false when it has not within `limit`.
  bool ends_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::array<char, 65536> chunk;
    while (!closed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{sock_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(sock_.native_handle(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) {
        got.append(chunk.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closed = true;
      }
    }
    return true;
  }
  std::optional<std::size_t> head_end() const {
    std::size_t at = got.find("\r\n\r\n");
    if (at == std::string::npos) return std::nullopt;
    return at + 4;
  }
  std::string head() const { return got.substr(0, head_end().value_or(0)); }
  std::string body() const { return got.substr(head_end().value_or(got.size())); }

  std::string got;
  bool closed = false;
  // The longest read_at_pace waited for a piece, its gaps included.
  std::chrono::steady_clock::duration longest_wait{};

 private:
  asio::io_context io_;
  asio::ip::tcp::socket sock_;
};

}  // namespace ornave::testing
