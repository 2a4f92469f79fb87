#include "auth/sign_in_channel.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace ornave::auth {

struct ChannelState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

SignInSender::~SignInSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->sender_gone = true;
  state_->cv.notify_all();
}

void SignInSender::send(std::string value) {
  std::lock_guard lock(state_->mu);
  if (state_->value || state_->receiver_gone) return;
  state_->value = std::move(value);
  state_->cv.notify_all();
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

WaitOutcome wait_sign_in_result(SignInReceiver& rx, const Clock& now, std::chrono::steady_clock::time_point since,
                                std::chrono::seconds limit, const std::function<bool()>& abandoned) {
  ChannelState& s = rx.state();
  const auto start = since;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (s.value) return {WaitOutcome::Received, std::move(*s.value)};
    if (s.sender_gone) return {WaitOutcome::Closed, {}};
    if (now() - start >= limit) return {WaitOutcome::TimedOut, {}};
    if (abandoned && abandoned()) return {WaitOutcome::Closed, {}};
    // Short slices: the clock may be a test's, moved by hand.
    s.cv.wait_for(lock, std::chrono::milliseconds(50));
  }
}

asio::awaitable<WaitOutcome> wait_on_blocking_pool(asio::thread_pool& pool, asio::io_context& io, SignInReceiver rx,
                                                   Clock now, std::chrono::seconds limit) {
  auto receiver = std::make_shared<SignInReceiver>(std::move(rx));
  const auto since = now();
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitOutcome)>(
      [&pool, &io, receiver, now = std::move(now), since, limit](auto handler) mutable {
        asio::post(pool, [&io, handler = std::move(handler), receiver, now = std::move(now), since, limit]() mutable {
          WaitOutcome got = wait_sign_in_result(*receiver, now, since, limit, [&io] { return io.stopped(); });
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), got = std::move(got)]() mutable { std::move(handler)(std::move(got)); });
        });
      },
      asio::use_awaitable);
}

}  // namespace ornave::auth
