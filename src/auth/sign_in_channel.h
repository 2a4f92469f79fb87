// The one-shot channel between a sign-in listener thread and its command, and
// the bounded wait for its value.
//
//   auto [tx, rx] = make_sign_in_channel();
//   start_listener(std::move(listener), ..., std::move(tx));
//   WaitOutcome got = co_await wait_sign_in(std::move(rx), env.now);
//
// The sender sends at most one string; dropping it unsent closes the channel.
// A receiver dropped without having waited (the command failed first)
// abandons the channel, and the listener closes its port at once.
// Time is read from the caller's clock so tests can move it by hand.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ornave::auth {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// How long a command waits for the browser, and how long a listener waits for
// its first request (a little longer, so that a late redirect still gets the
// page while the command has already given up).
inline constexpr std::chrono::seconds kSignInWait{300};
inline constexpr std::chrono::seconds kListenerLimit{310};

struct ChannelState;

class SignInSender {
 public:
  explicit SignInSender(std::shared_ptr<ChannelState> s) : state_(std::move(s)) {}
  SignInSender(SignInSender&&) = default;
  SignInSender& operator=(SignInSender&&) = default;
  ~SignInSender();
  // Sends the value; a second send, or one after the receiver has gone, is ignored.
  void send(std::string value);
  // True once the receiver was dropped before its wait began: nobody will
  // ever take a value.
  bool abandoned() const;

 private:
  std::shared_ptr<ChannelState> state_;
};

class SignInReceiver {
 public:
  explicit SignInReceiver(std::shared_ptr<ChannelState> s) : state_(std::move(s)) {}
  SignInReceiver(SignInReceiver&&) = default;
  SignInReceiver& operator=(SignInReceiver&&) = default;
  ~SignInReceiver();
  ChannelState& state() { return *state_; }

 private:
  std::shared_ptr<ChannelState> state_;
};

std::pair<SignInSender, SignInReceiver> make_sign_in_channel();

struct WaitOutcome {
  enum Kind { Received, TimedOut, Closed } kind = Closed;
  std::string value;
};

// Waits until a value arrives, the sender is dropped, or `limit` has passed
// on `now` since the call. Holds no thread while it waits (a pending sign-in
// may wait for minutes, and the blocking pool is for file writes and package
// checks), and ends with the runtime: the coroutine is never resumed once its
// io_context stops.
asio::awaitable<WaitOutcome> wait_sign_in(SignInReceiver rx, Clock now, std::chrono::seconds limit = kSignInWait);

}  // namespace ornave::auth
