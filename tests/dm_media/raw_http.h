// A blocking HTTP/1.1 exchange over a raw loopback socket, for tests that need
// to send heads no ordinary client would (wrong Host, two Host fields, junk)
// or to see how the server ended the connection (an ordinary end or a reset).
#pragma once

#include <poll.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ornave::testing {

// How the server ended what it sent.
enum class Ending {
  Closed,    // an ordinary end (FIN)
  Reset,     // the connection was reset
  TimedOut,  // nothing ended it within the reader's limit
};

struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent
  std::string body;                                          // as sent (chunked framing kept)
  Ending ending = Ending::Closed;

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

// The answer in `all`: head parsed, the rest as the body.
inline RawAnswer parse_raw_answer(const std::string& all) {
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

// One connection that has sent `request` as it is; read() takes what comes.
class RawConnection {
 public:
  RawConnection(unsigned short port, const std::string& request) : sock_(io_) {
    sock_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    asio::write(sock_, asio::buffer(request));
  }

  // Reads until `enough(got)` holds or the server ends the connection. The
  // limit only keeps a broken server from hanging the test.
  void read(const std::function<bool(const std::string&)>& enough = nullptr,
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::array<char, 65536> chunk;
    while (!ended && !(enough && enough(got))) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{sock_.native_handle(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        ending = Ending::TimedOut;
        return;
      }
      asio::error_code ec;
      std::size_t n = sock_.read_some(asio::buffer(chunk), ec);
      got.append(chunk.data(), n);
      if (ec) {
        ended = true;
        ending = ec == asio::error::eof ? Ending::Closed : Ending::Reset;
      }
    }
  }

  RawAnswer answer() const {
    RawAnswer a = parse_raw_answer(got);
    a.ending = ending;
    return a;
  }

  std::string got;
  bool ended = false;
  Ending ending = Ending::Closed;

 private:
  asio::io_context io_;
  asio::ip::tcp::socket sock_;
};

// Sends `request` as it is and reads until the server ends the connection.
inline RawAnswer raw_exchange(unsigned short port, const std::string& request) {
  RawConnection c(port, request);
  c.read();
  return c.answer();
}

}  // namespace ornave::testing
