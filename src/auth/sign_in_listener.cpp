#include "auth/sign_in_listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "auth/redirect_query.h"
#include "auth/signed_in_page.h"
#include "lib/loopback_listener.h"
#include "lib/net/request_head.h"

namespace ornave::auth {

using asio::ip::tcp;

struct SignInListener::Impl {
  // Before the io_context: destroying it destroys the readers' frames, which
  // count themselves out of it.
  ListenerConnections connections;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
};

SignInListener::SignInListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SignInListener::SignInListener(SignInListener&&) noexcept = default;
SignInListener& SignInListener::operator=(SignInListener&&) noexcept = default;
SignInListener::~SignInListener() = default;
unsigned short SignInListener::port() const { return impl_->port; }
void SignInListener::set_head_hook(std::function<void(ListenerConnections&)> hook) {
  impl_->connections.set_head_hook(std::move(hook));
}

Result<SignInListener> open_sign_in_listener() {
  auto impl = std::make_unique<SignInListener::Impl>();
  std::error_code ec = open_loopback_acceptor(impl->acceptor);
  if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
  if (ec) return CommandError{ec.message()};
  return SignInListener(std::move(impl));
}

namespace {

// A request head larger than this is not a browser's redirect.
constexpr std::size_t kMaxHead = 64 * 1024;
// A browser sends its redirect's head at once; a spare connection it opened
// and left silent is closed after this, and so is a half-sent head.
constexpr auto kHeadTimeout = std::chrono::seconds(10);

// The value a redirect carries for the command, "" for a redirect that
// carries nothing usable, or nullopt for a request that is not the redirect
// at all (it lacks the parameter the redirect always has).
using Reader = std::function<std::optional<std::string>(std::string_view query)>;

// Only the browser's own top-level navigation to this port is the redirect.
// The Host check turns away pages of other sites that a rebinding name lets
// reach the port; a sub-resource request (an image, a fetch, a frame) is a
// page probing the port, never the redirect itself.
bool is_navigation_to(const net::RequestHead& head, unsigned short port) {
  int hosts = 0;
  bool host_ok = false;
  for (const auto& [name, value] : head.fields) {
    if (name == "host") {
      ++hosts;
      host_ok = is_own_host(value, port);
    } else if (name == "sec-fetch-dest" && value != "document") {
      return false;
    }
  }
  return hosts == 1 && host_ok;
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Runs on the listener's own thread until one request has been answered, the
// limit has passed, or accepting failed.
class Serving {
 public:
  Serving(SignInListener l, Reader read, SignInSender tx, Clock now, std::chrono::seconds limit)
      : listener_(std::move(l)), read_(std::move(read)), tx_(std::move(tx)), now_(std::move(now)), limit_(limit),
        tick_(listener_.impl().io), start_(now_()) {}

  void run() {
    asio::io_context& io = listener_.impl().io;
    asio::co_spawn(io, accept_loop(), asio::detached);
    watch();
    io.run();
    // Leaving closes the port and drops the sender.
  }

 private:
  void finish() {
    done_ = true;
    std::error_code ec;
    listener_.impl().acceptor.close(ec);
    listener_.impl().io.stop();
  }

  void watch() {
    tick_.expires_after(std::chrono::milliseconds(50));
    tick_.async_wait([this](const std::error_code& ec) {
      if (ec || done_) return;
      // A command that gave up before waiting (its browser did not start)
      // has nobody to hand a value to: the port and thread go at once.
      if (now_() - start_ >= limit_ || tx_.abandoned()) return finish();
      watch();
    });
  }

  asio::awaitable<void> accept_loop() {
    asio::io_context& io = listener_.impl().io;
    for (;;) {
      auto [ec, s] = co_await accept_close_on_exec(listener_.impl().acceptor);
      if (done_) co_return;
      if (ec) {
        finish();  // the server failed while waiting: nothing is sent
        co_return;
      }
      // Browsers open spare connections that may never carry a request; each
      // gets a reader, and the first complete request wins. Beyond the bound
      // the oldest silent one makes room; when the answer is being written,
      // this one is dropped.
      if (!listener_.impl().connections.admit()) continue;
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket s) {
    using namespace asio::experimental::awaitable_operators;
    ListenerConnections::Place place(listener_.impl().connections, s);
    std::string buf;
    auto dyn = asio::dynamic_buffer(buf, kMaxHead);
    asio::steady_timer timer(listener_.impl().io, kHeadTimeout);
    auto read = co_await (
        asio::async_read_until(s, dyn, "\r\n\r\n", asio::experimental::as_tuple(asio::use_awaitable)) ||
        timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    // A redirect closed to make room is not taken, even with its whole head
    // read: the browser got no page, and the attempt goes on waiting.
    if (!place.head_in() || read.index() != 0 || done_) co_return;
    auto [ec, n] = std::get<0>(read);
    if (ec) co_return;
    // The browser's redirect is a well-formed GET; nothing is taken from
    // any other request.
    std::optional<net::RequestHead> head = net::parse_request_head(std::string_view(buf).substr(0, n));
    if (head && head->method != "GET") head.reset();
    std::optional<std::string> value;
    if (head && is_navigation_to(*head, listener_.port())) value = read_(request_query(head->target));
    if (!value) {
      // Not the redirect: the attempt goes on waiting for it.
      co_await asio::async_write(s, asio::buffer(head ? kNotFound : kBadRequest),
                                 asio::redirect_error(asio::use_awaitable, ec));
      s.shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
    done_ = true;
    std::string page = signed_in_page(accept_language(head->fields));
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    co_await asio::async_write(s, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    s.shutdown(tcp::socket::shutdown_both, ec);
    tx_.send(std::move(*value));
    finish();
  }

  SignInListener listener_;
  Reader read_;
  SignInSender tx_;
  Clock now_;
  std::chrono::seconds limit_;
  asio::steady_timer tick_;
  std::chrono::steady_clock::time_point start_;  // taken when the command starts the listener
  bool done_ = false;
};

Status start(SignInListener l, Reader read, SignInSender tx, Clock now, std::chrono::seconds limit) {
  auto serving = std::make_shared<Serving>(std::move(l), std::move(read), std::move(tx), std::move(now), limit);
  try {
    // Never joined: the command waits for the value, not for the thread.
    std::thread([serving]() mutable {
      serving->run();
      serving.reset();
    }).detach();
  } catch (const std::system_error& e) {
    return CommandError{e.what()};
  }
  return Unit{};
}

}  // namespace

Status start_code_listener(SignInListener listener, std::string expected_state, SignInSender tx, Clock now,
                           std::chrono::seconds limit) {
  Reader read = [expected = std::move(expected_state)](std::string_view query) -> std::optional<std::string> {
    auto state = query_param(query, "state");
    if (!state) return std::nullopt;
    if (*state != expected) return "";
    return query_param(query, "code").value_or("");
  };
  return start(std::move(listener), std::move(read), std::move(tx), std::move(now), limit);
}

Status start_token_listener(SignInListener listener, SignInSender tx, Clock now, std::chrono::seconds limit) {
  Reader read = [](std::string_view query) { return raw_query_param(query, "ott"); };
  return start(std::move(listener), std::move(read), std::move(tx), std::move(now), limit);
}

}  // namespace ornave::auth
