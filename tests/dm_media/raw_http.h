// A blocking HTTP/1.1 exchange over a raw loopback socket, for tests that need
// to send heads no ordinary client would (wrong Host, two Host fields, junk).
#pragma once

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <optional>
#include <string>
#include <vector>

namespace ornave::testing {

struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;

  std::vector<std::string> all(const std::string& lower_name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      std::string l = n;
      for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == lower_name) out.push_back(v);
    }
    return out;
  }
  std::optional<std::string> header(const std::string& lower_name) const {
    auto v = all(lower_name);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
};

// Sends `request` as it is and reads until the server closes.
inline RawAnswer raw_exchange(unsigned short port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  asio::write(s, asio::buffer(request));
  std::string all;
  asio::error_code ec;
  asio::read(s, asio::dynamic_buffer(all), ec);
  RawAnswer a;
  std::size_t end = all.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string head = all.substr(0, end + 2);
  a.body = all.substr(end + 4);
  std::size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  a.status = std::stoi(line.substr(9, 3));
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    std::string f = head.substr(pos, next - pos);
    std::size_t colon = f.find(':');
    std::string v = f.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    a.headers.emplace_back(f.substr(0, colon), v);
    pos = next + 2;
  }
  return a;
}

}  // namespace ornave::testing
