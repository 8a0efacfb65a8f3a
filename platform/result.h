#pragma once
// What a platform call that can fail gives back: its value, or the Error that names the path and
// says what went wrong. Nothing is thrown and nothing is formatted: the caller decides whether to
// throw it, show it or pass over it.

#include <cassert>
#include <optional>
#include <utility>

#include "platform/error.h"

namespace velmora::platform {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT: a value is a result
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: so is an error

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; only when ok().
  T& operator*() & {
    assert(ok());
    return *value_;
  }
  const T& operator*() const& {
    assert(ok());
    return *value_;
  }
  T&& operator*() && {
    assert(ok());
    return std::move(*value_);
  }
  const T* operator->() const { return &**this; }
  // The value, or fallback when the call failed.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
  // Only when !ok().
  const Error& error() const& {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

// A call that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: an error is a result

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

}  // namespace velmora::platform
