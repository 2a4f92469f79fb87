// Result<T>: a command's outcome, either a value or a CommandError text.
// Result<T, E> carries another error type (the HTTP client's HttpError).
//
// Every command body returns one; nothing is thrown across the command
// boundary or between threads.
//
//   Result<Json> r = Json(nullptr);          // success
//   Result<Json> e = CommandError{"login_failed"};
//   if (!r) show(r.error().text);
//   auto id = r.transform([](const Json& j) { return j.value("id", ""); });
//
// Inside a function that itself returns a Result, TRY takes the value or
// returns the error at once (CO_TRY does the same with co_return):
//
//   Result<Manifest> read_manifest(std::string_view text) {
//     Json j = TRY(parse_json(text));      // before: auto j = parse_json(text);
//     return manifest_of(j);               //         if (!j) return j.error(); ...
//   }
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ornave {

// The one string with which a command is rejected: a fixed code
// ("already_recording"), a user-facing text, the service's `error` field or
// the HTTP client's own failure text.
struct CommandError {
  std::string text;
  friend bool operator==(const CommandError&, const CommandError&) = default;
};

template <class T, class E = CommandError>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // f(T) -> U; errors pass through unchanged.
  template <class F>
  auto transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
    if (ok()) return std::forward<F>(f)(std::move(*this).value());
    return std::move(*this).error();
  }
  // f(T) -> Result<U>.
  template <class F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (ok()) return std::forward<F>(f)(std::move(*this).value());
    return std::move(*this).error();
  }

 private:
  std::variant<T, E> v_;
};

// A result that carries no value.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};
using Status = Result<Unit>;

inline CommandError fail(std::string text) { return CommandError{std::move(text)}; }

}  // namespace ornave

// A statement expression (GCC and Clang): its value is the result's value,
// moved out; on an error the enclosing function returns that error. The
// error converts to the enclosing function's result type as usual.
#define TRY(expression)                                                    \
  __extension__({                                                          \
    auto ornave_try_result_ = (expression);                                \
    if (!ornave_try_result_) return std::move(ornave_try_result_).error(); \
    std::move(ornave_try_result_).value();                                 \
  })
#define CO_TRY(expression)                                                    \
  __extension__({                                                             \
    auto ornave_try_result_ = (expression);                                   \
    if (!ornave_try_result_) co_return std::move(ornave_try_result_).error(); \
    std::move(ornave_try_result_).value();                                    \
  })
