// tessera: the OSC 1.0 message model and its encoder.
//
// A message is a plain record: an address pattern and a list of arguments, each argument a
// dynamically typed value with an OSC type tag. `OSCMessage::ToBytes` turns it into the bytes
// of one OSC message, or into an Error whose message says what is wrong. A bundle is a time tag
// and a list of messages and bundles, delivered together at that time; `OSCBundle::ToBytes`
// encodes it the same way. Nothing here prints, keeps state or touches a file; any number of
// threads may encode different messages and bundles at once.
//
// A chord 100 ms from now and, nested in it, the release of one note half a second later:
//
//   const auto start = std::chrono::system_clock::now() + 100ms;
//   const tessera::OSCBundle chord{
//       tessera::timePointToTimeTag(start),
//       {tessera::OSCMessage{"/note/on", {{std::int32_t{60}, "i"}}},
//        tessera::OSCMessage{"/note/on", {{std::int32_t{64}, "i"}}},
//        tessera::OSCBundle{tessera::timePointToTimeTag(start + 500ms),
//                           {tessera::OSCMessage{"/note/off", {{std::int32_t{60}, "i"}}}}}}};
//   tessera::Result<tessera::Bytes> bytes = chord.ToBytes();  // 108 bytes
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "tessera/export.h"
#include "tessera/result.h"

namespace tessera {

// Raw bytes: the encoder's output, and the data of a blob argument.
using Bytes = std::vector<std::uint8_t>;

// An RGBA colour, written as the four bytes r, g, b, a under tag "r".
struct OSCColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  bool operator==(const OSCColor&) const = default;
};

// A machine-word signed integer. It is a kind of its own, apart from std::int64_t even where
// both are 64 bits wide: tag "i" accepts it (keeping the low 32 bits) but rejects std::int64_t.
struct OSCWord {
  std::intptr_t Value = 0;

  bool operator==(const OSCWord&) const = default;
};

// The kinds of value an argument may hold, in this order:
// none, text, 32-bit integer, 64-bit integer, machine-word integer, 32-bit float,
// 64-bit float, byte sequence (blob), boolean, colour.
// Text is a byte string carried unchanged, no charset conversion; an OSC-string ends at its
// first NUL, so the encoder refuses an address or an "s" text that holds one.
using OSCValue = std::variant<std::monostate, std::string, std::int32_t, std::int64_t, OSCWord,
                              float, double, Bytes, bool, OSCColor>;

// One argument: a value and its type tag. The tag decides what is written; the value's kind
// decides whether the value is acceptable for that tag (see ToBytes).
struct TESSERA_API OSCArg {
  OSCValue Value;
  std::string Type;

  bool operator==(const OSCArg&) const;
};

struct TESSERA_API OSCMessage {
  // The OSC address pattern; must be non-empty, begin with "/" and hold no NUL byte. No other
  // check is made.
  std::string Address;
  std::vector<OSCArg> Args;

  bool operator==(const OSCMessage&) const;

  // Encodes the message: the address as an OSC-string, the type-tag text ("," followed by
  // every argument's Type) as an OSC-string, then each argument's data in order. The exact size
  // is computed first and the bytes are written into one allocation.
  //
  // Tags and the value kinds they accept:
  //   "i"  machine word (low 32 bits), int32                        -> 4 bytes big-endian
  //   "h"  machine word, int32 (sign-extended), int64              -> 8 bytes big-endian
  //   "f"  float, double (rounded to nearest), any integer kind     -> 4 bytes IEEE 754
  //   "d"  float (widened exactly), double, any integer kind        -> 8 bytes IEEE 754
  //   "s"  text                                                     -> OSC-string
  //   "b"  byte sequence                                            -> OSC-blob
  //   "r"  OSCColor                                                 -> r, g, b, a
  //   "T", "F", "N", "I"  any value, not examined                   -> no data
  //
  // Fails, with no bytes given, with exactly one of these messages; the address checks come
  // first, then the arguments in order, so the message names the first bad argument's problem:
  //   "OSC Message must have an address"
  //   "OSC Message address must start with /"
  //   "OSC string must not hold a NUL byte"   (in the address, or in the text of an "s")
  //   "unsupported OSC argument type: <Type>"   (Type not one byte long, or not a tag above)
  //   "OSC arg had int32 type but non-number value"
  //   "OSC arg had int64 type but non-number value"
  //   "OSC arg had float32 type but non-number value"
  //   "OSC arg had float64 type but non-number value"
  //   "OSC arg had string type but non-string value"
  //   "OSC arg had blob type but non-blob value"
  //   "OSC arg had color type but non-color value"
  //   "OSC blob too large"   (a blob longer than its signed 32-bit size field can state)
  //   "out of memory"        (the bytes, or an error message, could not be allocated)
  Result<Bytes> ToBytes() const;
};

// When a bundle is to take effect: the 64-bit NTP fixed-point time, seconds since
// 1900-01-01 00:00:00 UTC in the upper 32 bits and fractions of 2^-32 seconds in the lower 32.
// Tags compare as these 64-bit values, which is the order the nesting rule of OSCBundle uses.
struct OSCTimeTag {
  std::uint64_t Value = 1;

  auto operator<=>(const OSCTimeTag&) const = default;
};

// The tag that means "at once, on arrival" rather than a time: the value 1.
inline constexpr OSCTimeTag kImmediately{1};

// The time tag of a clock time. The fraction rounds up, towards the later time, to the next
// 2^-32 second, so a tag is never earlier than the time it was made from, and
// timeTagToTimePoint gives that time back exactly. The seconds field counts modulo 2^32 as NTP's
// does: from 2036-02-07 06:28:16 UTC on it starts again at 0 (a time before 1900 wraps too).
TESSERA_API OSCTimeTag timePointToTimeTag(std::chrono::system_clock::time_point time);

// The clock time of a time tag, rounded down, towards the earlier time, to the clock's
// resolution. The seconds field is read within the 2^32-second window around its 2036 wrap:
// from 0x80000000 up as 1968-01-20 03:14:08 UTC to 2036-02-07 06:28:16 UTC, and below it as the
// time after the wrap, up to 2104-02-26 09:42:24 UTC. So any time in that window survives the
// round trip through timePointToTimeTag. kImmediately is no time: test for it before converting
// (it would read as 2036-02-07 06:28:16 UTC).
TESSERA_API std::chrono::system_clock::time_point timeTagToTimePoint(OSCTimeTag tag);

// The deepest nesting of bundles that the encoder writes and the decoder reads: a bundle that is
// the packet is at depth 1, a bundle among its elements at depth 2, and so on. A bound keeps the
// work on the stack fixed whatever the bytes or the record hold.
inline constexpr std::size_t kMaxBundleDepth = 32;

struct OSCBundle;

// One element of a bundle: a message, or a bundle nested in it.
using OSCBundleElement = std::variant<OSCMessage, OSCBundle>;

struct TESSERA_API OSCBundle {
  OSCTimeTag TimeTag = kImmediately;
  std::vector<OSCBundleElement> Elements;

  bool operator==(const OSCBundle&) const;

  // Encodes the bundle: the OSC-string "#bundle", the time tag as 8 bytes big-endian, then each
  // element in order as its size (a signed 32-bit big-endian integer) and its bytes. A bundle
  // without elements is the 16 bytes of those first two parts.
  //
  // Fails, with no bytes given, with the first failure met element by element, depth first (a
  // nested bundle's own time tag before its elements):
  //   the failing message's own error, unchanged (see OSCMessage::ToBytes)
  //   "OSC bundle time tag is earlier than its enclosing bundle's"   (OSC 1.0 requires a nested
  //       bundle's tag to be at least that of the bundle around it; tags compare as 64-bit
  //       values, so a bundle tagged before the 2036 wrap cannot hold one tagged after it, while
  //       any bundle may sit inside one tagged kImmediately)
  //   "OSC bundle element too large"   (an element longer than its signed 32-bit size field can
  //       state, 2,147,483,647 bytes)
  //   "OSC bundle nested deeper than 32 bundles"   (a bundle more than kMaxBundleDepth levels
  //       down, counting the outermost as 1)
  //   "out of memory"   (the bytes, or an error message, could not be allocated)
  Result<Bytes> ToBytes() const;
};

}  // namespace tessera
