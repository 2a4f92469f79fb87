#include "auth/sign_in_channel.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>
#include <optional>

namespace ornave::auth {

struct ChannelState {
  std::mutex mu;
  std::optional<std::string> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool waited = false;  // wait_sign_in has taken the receiver
};

SignInSender::~SignInSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->sender_gone = true;
}

void SignInSender::send(std::string value) {
  std::lock_guard lock(state_->mu);
  if (state_->value || state_->receiver_gone) return;
  state_->value = std::move(value);
}

bool SignInSender::abandoned() const {
  std::lock_guard lock(state_->mu);
  return state_->receiver_gone && !state_->waited;
}

SignInReceiver::~SignInReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->receiver_gone = true;
}

std::pair<SignInSender, SignInReceiver> make_sign_in_channel() {
  auto s = std::make_shared<ChannelState>();
  return {SignInSender(s), SignInReceiver(s)};
}

asio::awaitable<WaitOutcome> wait_sign_in(SignInReceiver rx, Clock now, std::chrono::seconds limit) {
  // The sender's thread may outlive the runtime, so it never wakes this
  // coroutine: the coroutine looks at the state in short slices instead, and
  // holds no thread between them. Short slices also follow a test's clock,
  // which moves by hand.
  constexpr std::chrono::milliseconds kSlice{50};
  asio::steady_timer slice(co_await asio::this_coro::executor);
  ChannelState& s = rx.state();
  {
    std::lock_guard lock(s.mu);
    s.waited = true;
  }
  const auto since = now();
  for (;;) {
    {
      std::lock_guard lock(s.mu);
      if (s.value) co_return WaitOutcome{WaitOutcome::Received, std::move(*s.value)};
      if (s.sender_gone) co_return WaitOutcome{WaitOutcome::Closed, {}};
    }
    if (now() - since >= limit) co_return WaitOutcome{WaitOutcome::TimedOut, {}};
    slice.expires_after(kSlice);
    asio::error_code ignored;
    co_await slice.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace ornave::auth
