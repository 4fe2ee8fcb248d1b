// Arguments whose OSC type tag the compiler picks from the C++ type of their value, so that a
// slip such as a float under the tag "F" or a long under "i" cannot be written:
//
//   const tessera::OSCMessage note = tessera::makeMessage("/note", 60, 0.8f, "piano", true);
//   // the same record as {"/note", {{std::int32_t{60}, "i"}, {0.8f, "f"},
//   //                             {std::string{"piano"}, "s"}, {true, "T"}}}
//
// The types and their tags:
//   std::int32_t                                          i
//   std::int64_t                                          h
//   float                                                 f
//   double                                                d
//   text: std::string, std::string_view, const char*,
//         a string literal (up to its first NUL)          s
//   tessera::Bytes, or anything that is a span of bytes   b
//   tessera::OSCColor                                     r
//   bool                                                  T when true, F when false
//   tessera::kNil                                         N
//   tessera::kInfinitum                                   I
//
// Any other type does not compile, with a message that names the problem: char and the other
// character types, integers of any other type (unsigned ones, short, and whichever of long and
// long long is not std::int64_t: long is 32 bits wide on some platforms and 64 on others),
// pointers other than text, long double, enumerations and classes. Where long is std::int64_t,
// as on 64-bit Linux and macOS, the two are one type and a long is taken as one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tessera/tessera.h"

namespace tessera {

// The argument without data under tag "N".
struct OSCNil {
  bool operator==(const OSCNil&) const = default;
};
inline constexpr OSCNil kNil{};

// The argument without data under tag "I".
struct OSCInfinitum {
  bool operator==(const OSCInfinitum&) const = default;
};
inline constexpr OSCInfinitum kInfinitum{};

namespace detail {

// What a C++ type stands for as an argument; NoTag for a type that has no OSC meaning.
enum class ArgKind {
  Int32,
  Int64,
  Float32,
  Float64,
  Text,
  Blob,
  Color,
  Boolean,
  Nil,
  Infinitum,
  NoTag
};

template <typename V>
inline constexpr bool kIsCharacter =
    std::is_same_v<V, char> || std::is_same_v<V, signed char> || std::is_same_v<V, unsigned char> ||
    std::is_same_v<V, wchar_t> || std::is_same_v<V, char8_t> || std::is_same_v<V, char16_t> ||
    std::is_same_v<V, char32_t>;

template <typename T>
constexpr ArgKind argKindOf() {
  using V = std::remove_cvref_t<T>;
  // bool first: it is an integer type to the standard library.
  if constexpr (std::is_same_v<V, bool>)
    return ArgKind::Boolean;
  else if constexpr (std::is_same_v<V, std::int32_t>)
    return ArgKind::Int32;
  else if constexpr (std::is_same_v<V, std::int64_t>)
    return ArgKind::Int64;
  else if constexpr (std::is_same_v<V, float>)
    return ArgKind::Float32;
  else if constexpr (std::is_same_v<V, double>)
    return ArgKind::Float64;
  else if constexpr (std::is_same_v<V, OSCColor>)
    return ArgKind::Color;
  else if constexpr (std::is_same_v<V, OSCNil>)
    return ArgKind::Nil;
  else if constexpr (std::is_same_v<V, OSCInfinitum>)
    return ArgKind::Infinitum;
  // A null pointer converts to std::string_view, but is no text.
  else if constexpr (!std::is_null_pointer_v<V> &&
                     std::is_convertible_v<const V&, std::string_view>)
    return ArgKind::Text;
  else if constexpr (std::is_convertible_v<const V&, std::span<const std::uint8_t>>)
    return ArgKind::Blob;
  else
    return ArgKind::NoTag;
}

template <typename>
inline constexpr bool kRefused = false;

// The kind of T, or a compile error that says why T has none.
template <typename T>
constexpr ArgKind requireArgKind() {
  using V = std::remove_cvref_t<T>;
  constexpr ArgKind kind = argKindOf<V>();
  if constexpr (kind != ArgKind::NoTag) {
    return kind;
  } else if constexpr (kIsCharacter<V>) {
    static_assert(kRefused<V>,
                  "tessera: a character has no OSC type tag; write text as a string (tag s) or a "
                  "number as std::int32_t (tag i)");
  } else if constexpr (std::is_integral_v<V>) {
    static_assert(kRefused<V>,
                  "tessera: this integer type has no OSC type tag (OSC integers are signed, 32 "
                  "or 64 bits wide on every platform); use std::int32_t (tag i) or std::int64_t "
                  "(tag h)");
  } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
    static_assert(kRefused<V>,
                  "tessera: a pointer has no OSC type tag; text is a std::string, a "
                  "std::string_view or a const char*, a blob is tessera::Bytes or a span of bytes");
  } else {
    static_assert(kRefused<V>,
                  "tessera: this C++ type has no OSC type tag; include/tessera/args.h lists the "
                  "types that have one");
  }
  return ArgKind::NoTag;
}

}  // namespace detail

// Whether a value of type T can be an argument.
template <typename T>
inline constexpr bool kIsOSCArgType = detail::argKindOf<T>() != detail::ArgKind::NoTag;

// The argument of `value` under the tag its type stands for (see the table above). Text and
// blobs are copied into the argument, or moved when given as a std::string or Bytes rvalue. Like
// the standard containers it fills, it throws std::bad_alloc when memory runs out.
template <typename T>
OSCArg makeArg(T&& value) {
  using V = std::remove_cvref_t<T>;
  constexpr detail::ArgKind kind = detail::requireArgKind<V>();
  if constexpr (kind == detail::ArgKind::Int32) {
    return {std::int32_t{value}, "i"};
  } else if constexpr (kind == detail::ArgKind::Int64) {
    return {std::int64_t{value}, "h"};
  } else if constexpr (kind == detail::ArgKind::Float32) {
    return {float{value}, "f"};
  } else if constexpr (kind == detail::ArgKind::Float64) {
    return {double{value}, "d"};
  } else if constexpr (kind == detail::ArgKind::Text) {
    if constexpr (std::is_same_v<V, std::string>) {
      return {std::string(std::forward<T>(value)), "s"};
    } else {
      return {std::string(std::string_view(value)), "s"};
    }
  } else if constexpr (kind == detail::ArgKind::Blob) {
    if constexpr (std::is_same_v<V, Bytes>) {
      return {Bytes(std::forward<T>(value)), "b"};
    } else {
      const std::span<const std::uint8_t> data(value);
      return {Bytes(data.begin(), data.end()), "b"};
    }
  } else if constexpr (kind == detail::ArgKind::Color) {
    return {OSCColor{value}, "r"};
  } else if constexpr (kind == detail::ArgKind::Boolean) {
    return {bool{value}, value ? "T" : "F"};
  } else if constexpr (kind == detail::ArgKind::Nil) {
    return {std::monostate{}, "N"};
  } else if constexpr (kind == detail::ArgKind::Infinitum) {
    return {std::monostate{}, "I"};
  } else {
    return {};  // not reached: requireArgKind has refused the type
  }
}

// The message of `address` and one argument per value, each as makeArg makes it, in order.
template <typename... Values>
OSCMessage makeMessage(std::string address, Values&&... values) {
  OSCMessage message{std::move(address), {}};
  message.Args.reserve(sizeof...(Values));
  (message.Args.push_back(makeArg(std::forward<Values>(values))), ...);
  return message;
}

}  // namespace tessera
