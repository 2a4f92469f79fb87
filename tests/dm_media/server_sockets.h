// The sockets of this process bound to a loopback port: the listening one and
// every connection it accepted (a connecting socket's own port differs), with
// whether each is close-on-exec. For the listeners' descriptor tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace ornave::testing {

struct ServerSocket {
  int fd = -1;
  bool close_on_exec = false;
};

inline std::vector<ServerSocket> server_sockets(unsigned short port) {
  std::vector<ServerSocket> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != port) {
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFD);
    out.push_back({fd, flags >= 0 && (flags & FD_CLOEXEC) != 0});
  }
  return out;
}

// `count` connections to the port that send nothing, held until destroyed.
struct SilentConnections {
  SilentConnections(unsigned short port, int count) {
    for (int i = 0; i < count; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io);
      s->connect({asio::ip::make_address_v4("127.0.0.1"), port});
      sockets.push_back(std::move(s));
    }
  }
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
};

}  // namespace ornave::testing
