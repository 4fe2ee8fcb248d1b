// Error values and the result type that every fallible operation returns.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tessera {

// A failure: one line of text that callers print unchanged.
struct Error {
  std::string Message;

  bool operator==(const Error&) const = default;
};

// Either a value of type T or an Error. Nothing is thrown across the library's interface;
// callers test the result and read exactly one of the two. Ignoring a result is a compiler
// warning; reading the side that is not there fails an assertion in a build without NDEBUG.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Precondition: ok().
  T& value() & {
    assert(ok() && "value() of a failed Result");
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok() && "value() of a failed Result");
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok() && "value() of a failed Result");
    return std::move(*std::get_if<0>(&state_));
  }

  // Precondition: !ok().
  const Error& error() const& {
    assert(!ok() && "error() of a successful Result");
    return *std::get_if<1>(&state_);
  }
  // Passing an error on by moving it allocates nothing, so it cannot fail.
  Error&& error() && {
    assert(!ok() && "error() of a successful Result");
    return std::move(*std::get_if<1>(&state_));
  }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that gives nothing back but may fail.
struct Done {
  bool operator==(const Done&) const = default;
};
using Status = Result<Done>;

inline Status success() { return Done{}; }

}  // namespace tessera
