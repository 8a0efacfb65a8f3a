#pragma once
// What a platform call that can fail gives back: its value, or the Failure that names the path
// and says what went wrong ("Cannot open file. No such file or directory"). The caller throws it,
// shows it or passes over it; nothing is formatted before a front end shows it.

#include <optional>
#include <utility>

#include "core/failure.h"

namespace velmora::platform {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT: a value is a result
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: so is a failure

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The value; the failure is thrown when there is none.
  T& value() & {
    if (!ok()) throw *failure_;
    return *value_;
  }
  const T& value() const& {
    if (!ok()) throw *failure_;
    return *value_;
  }
  T value() && {
    if (!ok()) throw *failure_;
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  // The value, or fallback when the call failed.
  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }
  // Only when !ok().
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<T> value_;
  std::optional<Failure> failure_;
};

// A call that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: a failure is a result

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Throws the failure, if any.
  void value() const {
    if (failure_) throw *failure_;
  }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

}  // namespace velmora::platform
