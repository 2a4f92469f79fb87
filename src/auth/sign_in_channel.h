// The one-shot channel between a sign-in listener thread and its command, and
// the bounded wait for its value.
//
//   auto [tx, rx] = make_sign_in_channel();
//   start_listener(std::move(listener), ..., std::move(tx));
//   WaitOutcome got = co_await wait_on_blocking_pool(runtime.blocking(), runtime.io(), std::move(rx), env.now);
//
// The sender sends at most one string; dropping it unsent closes the channel.
// Time is read from the caller's clock so tests can move it by hand.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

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

// Blocks until a value arrives, the sender is dropped, or `limit` has passed
// since `since` on `now`; also (as closed) as soon as `abandoned` says so.
WaitOutcome wait_sign_in_result(SignInReceiver& rx, const Clock& now, std::chrono::steady_clock::time_point since,
                                std::chrono::seconds limit = kSignInWait, const std::function<bool()>& abandoned = {});

// The same wait as one job on the blocking pool; the awaiting coroutine holds
// no worker thread meanwhile. The time counts from the call, not from when a
// pool thread takes the job. The job ends early when `io` stops, so that
// shutting the runtime down never waits for a browser.
asio::awaitable<WaitOutcome> wait_on_blocking_pool(asio::thread_pool& pool, asio::io_context& io, SignInReceiver rx,
                                                   Clock now, std::chrono::seconds limit = kSignInWait);

}  // namespace ornave::auth
