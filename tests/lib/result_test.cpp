// TRY and CO_TRY: the value on success, the very error returned at once.
#include "lib/result.h"

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <string>

namespace ornave {
namespace {

Result<std::string> word(bool ok) {
  if (ok) return std::string("a value long enough to live on the heap");
  return fail("no word");
}

int steps_after_try = 0;

Result<std::size_t> length(bool ok) {
  std::string w = TRY(word(ok));
  ++steps_after_try;
  return w.size();
}

Status check(bool ok) {
  TRY(length(ok));
  return Unit{};
}

asio::awaitable<Result<std::size_t>> length_later(bool ok) {
  std::string w = CO_TRY(word(ok));
  co_return w.size();
}

TEST(Try, TakesTheValueOrReturnsTheErrorAtOnce) {
  steps_after_try = 0;
  EXPECT_EQ(*length(true), 39u);
  EXPECT_EQ(steps_after_try, 1);
  Result<std::size_t> e = length(false);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "no word");
  EXPECT_EQ(steps_after_try, 1);
  EXPECT_TRUE(check(true));
  EXPECT_EQ(check(false).error().text, "no word");
}

TEST(Try, CoTryReturnsFromTheCoroutine) {
  asio::io_context io;
  Result<std::size_t> ok = fail("unset"), bad = fail("unset");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ok = co_await length_later(true);
        bad = co_await length_later(false);
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 39u);
  EXPECT_EQ(bad.error().text, "no word");
}

}  // namespace
}  // namespace ornave
