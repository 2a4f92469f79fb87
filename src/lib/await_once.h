// Turns "call me back once, from any thread" into something a coroutine can
// co_await. The coroutine resumes on its own executor, never inside the
// callback's thread, and it resumes even when every copy of the callback is
// dropped without being called: it then receives `if_dropped` (a dialog that
// closes without an answer reads as a cancel).
//
//   auto answer = co_await await_once<Result<Path>>(
//       [&](std::function<void(Result<Path>)> done) { dialog.ask(name, std::move(done)); },
//       Result<Path>(std::nullopt));
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ornave {

namespace detail {

template <class T, class Handler>
class OnceSlot {
 public:
  OnceSlot(Handler h, T if_dropped) : handler_(std::move(h)), if_dropped_(std::move(if_dropped)) {}
  ~OnceSlot() { fire(std::move(if_dropped_)); }
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  void fire(T value) {
    if (fired_.exchange(true)) return;
    auto ex = asio::get_associated_executor(*handler_);
    asio::post(ex, [h = std::move(*handler_), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
    handler_.reset();
  }

 private:
  std::optional<Handler> handler_;
  T if_dropped_;
  std::atomic<bool> fired_{false};
};

}  // namespace detail

template <class T, class Start>
asio::awaitable<T> await_once(Start start, T if_dropped) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, Start start_fn, T dropped) {
        using Slot = detail::OnceSlot<T, decltype(handler)>;
        auto slot = std::make_shared<Slot>(std::move(handler), std::move(dropped));
        std::function<void(T)> done = [slot](T value) { slot->fire(std::move(value)); };
        slot.reset();
        std::move(start_fn)(std::move(done));
      },
      asio::use_awaitable, std::move(start), std::move(if_dropped));
}

}  // namespace ornave
