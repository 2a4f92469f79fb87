// Runs one awaitable on a runtime's io_context and waits for its value on
// the calling (test) thread.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>

#include "lib/runtime.h"

namespace ornave::testing {

// Starts the awaitable; its value arrives in the future.
template <class T>
std::future<T> spawn_on(asio::io_context& io, asio::awaitable<T> work) {
  auto done = std::make_shared<std::promise<T>>();
  auto fut = done->get_future();
  asio::co_spawn(
      io,
      [](asio::awaitable<T> w, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
        try {
          p->set_value(co_await std::move(w));
        } catch (...) {
          p->set_exception(std::current_exception());
        }
      }(std::move(work), done),
      asio::detached);
  return fut;
}

template <class T>
T await_on(asio::io_context& io, asio::awaitable<T> work) {
  return spawn_on(io, std::move(work)).get();
}

}  // namespace ornave::testing
