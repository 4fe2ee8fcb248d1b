// A strict decoder of one OSC 1.0 message or bundle, for tests only: the judge that encoder
// tests, fuzz targets and peer tests check bytes against. It is written from the OSC 1.0 format
// alone and shares no code or types with the encoder, so an encoder fault is not mirrored here.
//
// Accepted layout, every part a multiple of 4 bytes and every number big-endian:
//   address     OSC-string beginning with "/"
//   type tags   OSC-string beginning with ",", then one tag letter per argument
//   arguments   in tag order:
//     i  int32             4 bytes, two's complement
//     h  int64             8 bytes, two's complement
//     f  float32           4 bytes, IEEE 754
//     d  float64           8 bytes, IEEE 754
//     s  OSC-string        text bytes, NUL, NULs up to a multiple of 4
//     b  OSC-blob          int32 size, the bytes, NULs up to a multiple of 4
//     r  RGBA colour       4 bytes r, g, b, a
//     T, F, N, I           no data (true, false, nil, infinitum)
//
// Anything else is rejected with a reason: a total length that is not a multiple of 4, an
// OSC-string without its NUL, a nonzero padding byte, a type-tag text that is missing or does not
// begin with ",", a tag outside the list above, a negative blob size or one beyond the data, data
// missing for a tag, and bytes left over after the last argument. Since an OSC-string ends at its
// first NUL, a text with an embedded NUL shows up here as nonzero padding.
//
// A bundle (decodePacket only):
//   "#bundle"   OSC-string, 8 bytes
//   time tag    8 bytes, NTP fixed point
//   elements    until the bundle's end, each an int32 size and that many bytes holding one
//               message (beginning with "/") or one bundle (beginning with "#")
// is rejected when the header differs, the time tag is cut short, a size is negative, zero, not a
// multiple of 4 or beyond the bundle's end, an element is not a well-formed message or bundle,
// or a nested bundle's time tag is smaller than its enclosing bundle's (unless that one is 1,
// "at once", which may hold any).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace osc_decoder {

struct Nil {
  bool operator==(const Nil&) const = default;
};
struct Infinitum {
  bool operator==(const Infinitum&) const = default;
};
struct Blob {
  std::vector<std::uint8_t> Data;
  bool operator==(const Blob&) const = default;
};
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

// One decoded argument: i -> int32_t, h -> int64_t, f -> float, d -> double, s -> string,
// b -> Blob, r -> Color, T/F -> bool, N -> Nil, I -> Infinitum.
// Floats compare with ==, so a NaN never equals itself; compare bit patterns where NaNs occur.
using Value = std::variant<std::int32_t, std::int64_t, float, double, std::string, Blob, Color,
                           bool, Nil, Infinitum>;

struct Message {
  std::string Address;   // without its NUL and padding
  std::string TypeTags;  // the whole type-tag text, leading "," included
  std::vector<Value> Values;
  bool operator==(const Message&) const = default;
};

// Either a Message, or the reason the bytes are not exactly one well-formed message.
struct Decoded {
  std::optional<osc_decoder::Message> Message;
  std::string Error;  // empty when Message is set
};

Decoded decode(std::span<const std::uint8_t> bytes);

struct Bundle;
// A bundle element, or a whole packet: one message or one bundle.
using Packet = std::variant<osc_decoder::Message, Bundle>;

struct Bundle {
  std::uint64_t TimeTag = 0;  // seconds since 1900 in the upper 32 bits, the fraction below
  std::vector<Packet> Elements;
  bool operator==(const Bundle&) const;
};

// Either a Packet, or the reason the bytes are not exactly one well-formed message or bundle.
// The reason for a fault inside an element names the element's place, "element 2: ...".
struct DecodedPacket {
  std::optional<osc_decoder::Packet> Packet;
  std::string Error;  // empty when Packet is set
};

DecodedPacket decodePacket(std::span<const std::uint8_t> bytes);

// Readable failure output for GoogleTest.
void PrintTo(const Value& value, std::ostream* out);
void PrintTo(const Message& message, std::ostream* out);
void PrintTo(const Bundle& bundle, std::ostream* out);
void PrintTo(const Packet& packet, std::ostream* out);

}  // namespace osc_decoder
