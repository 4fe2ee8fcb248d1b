// Reading a message's arguments as C++ values with every failure a value: the typed reader for
// handlers that take the message view, and the check that typed methods (dispatch.h) make before
// they call their handler. Nothing here ends the program, whatever the message holds.
//
//   tessera::ArgReader args(message);
//   const std::optional<float> frequency = args.next<float>();
//   const std::optional<std::string_view> name = args.next<std::string_view>();
//   if (!frequency || !name || !args.atEnd()) return;  // args.failure() says why
//
// The types and the tags they take:
//   std::int32_t                       i
//   std::int64_t                       h
//   float                              f
//   double                             d
//   std::string_view                   s and S (the text, without NUL and padding)
//   std::span<const std::uint8_t>      b (the blob's bytes)
//   bool                               T (true) and F (false)
//   tessera::OSCColor                  r
//   tessera::OSCTimeTag                t
//   char                               c
//   tessera::OSCMidi                   m
//   tessera::OSCNil, OSCInfinitum      N, I (args.h)
// Any other type does not compile ("tessera: this C++ type has no OSC type tag to read").
//
// No number is converted into another kind unless the reader is made with ArgCoercion::Numbers:
// an "f" is no std::int32_t, and an "i" no float. With it, each of the four number types takes
// each of i, h, f and d: an integer converted to a float or double is rounded to nearest; a
// float or double read as an integer is cut towards zero, and one that is not finite or does not
// fit the integer type fails as a wrong tag would; an int64 that does not fit an int32 fails.
//
// Array brackets are arguments of their own: next<T>() fails on one, skip() steps over it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tessera/args.h"
#include "tessera/decode.h"
#include "tessera/tessera.h"

namespace tessera {

// The four bytes of a MIDI message argument (tag "m"): port, status, data 1, data 2.
using OSCMidi = std::array<std::uint8_t, 4>;

// Whether numbers of one kind are read as another.
enum class ArgCoercion : std::uint8_t {
  None,     // each type takes its own tags alone
  Numbers,  // std::int32_t, std::int64_t, float and double each take i, h, f and d
};

namespace detail {

template <typename T>
inline constexpr bool kNoReadableTag = false;

// What each C++ type reads; the primary template is the refusal.
template <typename T>
struct ArgRead {
  static_assert(kNoReadableTag<T>, "tessera: this C++ type has no OSC type tag to read");
  static std::optional<T> read(const OSCArgView&, ArgCoercion) { return std::nullopt; }
};

// A number of any of the four kinds as an integer: integers when they fit, the others cut
// towards zero when they are finite and fit.
template <typename Integer>
std::optional<Integer> integerOf(const OSCArgView& arg) {
  double real = 0;
  switch (arg.tag()) {
    case 'i':
    case 'h': {
      const std::int64_t value = arg.tag() == 'i' ? arg.int32() : arg.int64();
      if (value < std::numeric_limits<Integer>::min() ||
          value > std::numeric_limits<Integer>::max()) {
        return std::nullopt;
      }
      return static_cast<Integer>(value);
    }
    case 'f':
      real = arg.float32();
      break;
    case 'd':
      real = arg.float64();
      break;
    default:
      return std::nullopt;
  }
  // The bounds as doubles are exact: min is minus a power of two, and max + 1 that power.
  constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
  constexpr double pastHighest = -lowest;
  if (!std::isfinite(real)) return std::nullopt;
  const double whole = std::trunc(real);
  if (whole < lowest || whole >= pastHighest) return std::nullopt;
  return static_cast<Integer>(whole);
}

template <typename Real>
std::optional<Real> realOf(const OSCArgView& arg) {
  switch (arg.tag()) {
    case 'i':
      return static_cast<Real>(arg.int32());
    case 'h':
      return static_cast<Real>(arg.int64());
    case 'f':
      return static_cast<Real>(arg.float32());
    case 'd':
      return static_cast<Real>(arg.float64());
    default:
      return std::nullopt;
  }
}

// A type that its own tags alone give, read by the view's accessor.
template <typename T, auto accessor, char... tags>
struct TagRead {
  static std::optional<T> read(const OSCArgView& arg, ArgCoercion) {
    if (((arg.tag() == tags) || ...)) return (arg.*accessor)();
    return std::nullopt;
  }
};

// A number: its own tag, or with coercion any number's, converted by `convert`.
template <typename T, auto accessor, char tag, std::optional<T> (*convert)(const OSCArgView&)>
struct NumberRead {
  static std::optional<T> read(const OSCArgView& arg, ArgCoercion coercion) {
    if (arg.tag() == tag) return (arg.*accessor)();
    if (coercion == ArgCoercion::Numbers) return convert(arg);
    return std::nullopt;
  }
};

template <>
struct ArgRead<std::int32_t>
    : NumberRead<std::int32_t, &OSCArgView::int32, 'i', integerOf<std::int32_t>> {};
template <>
struct ArgRead<std::int64_t>
    : NumberRead<std::int64_t, &OSCArgView::int64, 'h', integerOf<std::int64_t>> {};
template <>
struct ArgRead<float> : NumberRead<float, &OSCArgView::float32, 'f', realOf<float>> {};
template <>
struct ArgRead<double> : NumberRead<double, &OSCArgView::float64, 'd', realOf<double>> {};
template <>
struct ArgRead<std::string_view> : TagRead<std::string_view, &OSCArgView::text, 's', 'S'> {};
template <>
struct ArgRead<std::span<const std::uint8_t>>
    : TagRead<std::span<const std::uint8_t>, &OSCArgView::blob, 'b'> {};
template <>
struct ArgRead<bool> : TagRead<bool, &OSCArgView::boolean, 'T', 'F'> {};
template <>
struct ArgRead<OSCColor> : TagRead<OSCColor, &OSCArgView::color, 'r'> {};
template <>
struct ArgRead<OSCTimeTag> : TagRead<OSCTimeTag, &OSCArgView::timeTag, 't'> {};
template <>
struct ArgRead<char> : TagRead<char, &OSCArgView::character, 'c'> {};
template <>
struct ArgRead<OSCMidi> : TagRead<OSCMidi, &OSCArgView::midi, 'm'> {};
template <>
struct ArgRead<OSCNil> {
  static std::optional<OSCNil> read(const OSCArgView& arg, ArgCoercion) {
    if (arg.tag() == 'N') return kNil;
    return std::nullopt;
  }
};
template <>
struct ArgRead<OSCInfinitum> {
  static std::optional<OSCInfinitum> read(const OSCArgView& arg, ArgCoercion) {
    if (arg.tag() == 'I') return kInfinitum;
    return std::nullopt;
  }
};

}  // namespace detail

// Why a read failed.
enum class ArgFailure : std::uint8_t {
  None,      // no read has failed
  WrongTag,  // the argument's tag is not one the type takes (or, coerced, its value
             // does not fit)
  NoneLeft,  // past the last argument
};

// Reads the arguments of a message view in order. A failed read leaves the reader where it was
// and marks it failed; every read after a failure fails too, so a chain of reads needs one test
// at its end. Valid while the message's bytes are.
class ArgReader {
 public:
  explicit ArgReader(const OSCMessageView& message, ArgCoercion coercion = ArgCoercion::None)
      : current_(message.begin()), end_(message.end()), coercion_(coercion) {}

  // The next argument as a T, or none (and failure() says why).
  template <typename T>
  std::optional<T> next() {
    if (failure_ != ArgFailure::None) return std::nullopt;
    if (current_ == end_) {
      failure_ = ArgFailure::NoneLeft;
      return std::nullopt;
    }
    std::optional<T> value = detail::ArgRead<T>::read(*current_, coercion_);
    if (!value) {
      failure_ = ArgFailure::WrongTag;
      return value;
    }
    ++current_;
    ++position_;
    return value;
  }

  // Stream style: `args >> frequency >> name`, then test the reader. A failed read leaves the
  // variable as it was.
  template <typename T>
  ArgReader& operator>>(T& into) {
    if (std::optional<T> value = next<T>()) into = *value;
    return *this;
  }

  // Steps over the next argument whatever its tag (an array bracket too); fails past the last.
  ArgReader& skip() {
    if (failure_ != ArgFailure::None) return *this;
    if (current_ == end_) {
      failure_ = ArgFailure::NoneLeft;
    } else {
      ++current_;
      ++position_;
    }
    return *this;
  }

  // The tag of the next argument, 0 past the last; reading it never fails.
  char peekTag() const { return (*current_).tag(); }

  // Whether no read has failed.
  bool ok() const { return failure_ == ArgFailure::None; }
  explicit operator bool() const { return ok(); }
  ArgFailure failure() const { return failure_; }
  // How many arguments have been read; after a failure, the place of the one that failed.
  std::size_t position() const { return position_; }
  // Whether every argument has been read.
  bool atEnd() const { return current_ == end_; }

 private:
  OSCArgIterator current_;
  OSCArgIterator end_;
  std::size_t position_ = 0;
  ArgCoercion coercion_;
  ArgFailure failure_ = ArgFailure::None;
};

}  // namespace tessera
