// The sign-in listener: a one-request HTTP/1.1 server on 127.0.0.1 at a
// port the system picks, run by a thread of its own. It answers the browser's
// redirect with the "Signed in" page, sends what it read from it on the
// sign-in channel, closes its port and ends. The redirect is a well-formed
// GET (lib/net/request_head.h) and a top-level navigation ("Sec-Fetch-Dest"
// absent or "document") with the Host "127.0.0.1:<port>" or
// "localhost:<port>" that carries the redirect's parameter. A request that is
// not well-formed, or not a GET, gets 400 and any other request 404; nothing
// is taken from either, and the listener goes on waiting. Without the
// redirect within kListenerLimit (on the caller's clock), or once the command
// has dropped its receiver without waiting, it ends without sending.
//
//   auto l = open_sign_in_listener();           // bound, not yet serving
//   if (!l) co_return CommandError{l.error().text};
//   unsigned short port = l->port();
//   auto [tx, rx] = make_sign_in_channel();
//   auto started = start_code_listener(std::move(*l), state, std::move(tx), env.now);
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "auth/sign_in_channel.h"
#include "lib/result.h"

namespace ornave {
class ListenerConnections;  // lib/loopback_listener.h
}

namespace ornave::auth {

class SignInListener {
 public:
  struct Impl;
  explicit SignInListener(std::unique_ptr<Impl> impl);
  SignInListener(SignInListener&&) noexcept;
  SignInListener& operator=(SignInListener&&) noexcept;
  ~SignInListener();
  unsigned short port() const;
  Impl& impl() { return *impl_; }
  // Test seam, set before the listener starts: runs on its thread whenever a
  // connection's read of its request head has ended, before the listener
  // decides whether to serve it (see ListenerConnections).
  void set_head_hook(std::function<void(ListenerConnections&)> hook);

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1:0. The error is the system's text for the failure.
Result<SignInListener> open_sign_in_listener();

// The browser sign-in's thread: the redirect carries `state`; sends its
// `code` when that `state` equals `expected_state` byte for byte, else "".
Status start_code_listener(SignInListener listener, std::string expected_state, SignInSender tx, Clock now,
                           std::chrono::seconds limit = kListenerLimit);

// The one-time-token sign-in's thread: the redirect carries `ott`; sends its
// raw value.
Status start_token_listener(SignInListener listener, SignInSender tx, Clock now,
                            std::chrono::seconds limit = kListenerLimit);

}  // namespace ornave::auth
