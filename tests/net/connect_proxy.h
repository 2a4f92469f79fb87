// A forwarding proxy on loopback for proxy tests: it takes "CONNECT
// host:port" requests, records them, and tunnels the bytes both ways. Plain
// threads and poll(); bounded to the few connections a test makes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ornave::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  // The request lines received ("CONNECT 127.0.0.1:4433 HTTP/1.1").
  std::vector<std::string> requests() const;

 private:
  void accept_loop();
  void tunnel(int client);

  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::thread> tunnels_;
};

}  // namespace ornave::testing
