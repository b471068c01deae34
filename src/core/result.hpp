#pragma once
// Fallible calls answer a value or the exact error text the pages will see.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumivane {

struct Error {
  std::string message;
};

inline Error Err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.message)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }
  Error take_error() && { return Error{std::move(err_)}; }

 private:
  std::string err_;
  bool failed_ = false;
};

inline Result<void> Ok() { return {}; }

}  // namespace lumivane

// The value of a Result, or an early return of its error from the enclosing function:
//   auto key = LV_TRY(MinisignPublicKey::from_base64_file(text));
// A second argument puts what was being done before the error's text, and is only evaluated
// when the call failed; it is the one way to give an error its context:
//   auto store = LV_TRY(app.store(kStoreFileName), "Failed to get store: ");
// Give it a temporary (the value is moved out). A GNU statement expression, which GCC and
// clang both take.
#define LV_TRY(expr, ...)                                                                                       \
  ({                                                                                                            \
    auto&& lv_try_v_ = (expr);                                                                                  \
    if (!lv_try_v_.ok())                                                                                        \
      return ::lumivane::Err(__VA_OPT__(std::string(__VA_ARGS__) +) std::move(lv_try_v_).take_error().message); \
    std::move(lv_try_v_).value();                                                                               \
  })

// Early return of a failed Result<void>'s error, with the same optional context as LV_TRY.
#define LV_TRY_VOID(expr, ...)                                                                             \
  do {                                                                                                     \
    auto&& lv_try_r_ = (expr);                                                                             \
    if (!lv_try_r_.ok()) return ::lumivane::Err(__VA_OPT__(std::string(__VA_ARGS__) +) lv_try_r_.error()); \
  } while (0)
