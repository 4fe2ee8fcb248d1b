// How tessera-dump writes each value, as text for people and as JSON for programs. These are the
// pieces its lines are made of; they know nothing of packets, sockets or options.
//
// Text:
//   integers   decimal
//   floats     the shortest decimal that reads back to the same bits ("0.1", "440", "-0",
//              "1e-45"); "inf", "-inf"; a NaN as "nan" or "-nan" when its payload is the quiet bit
//              alone, else with every payload bit in hex, the quiet bit included: "nan(0x1)" for
//              the float bits 7f800001, "-nan(0x400001)" for ffc00001
//   texts      between double quotes, as the tool's messages quote: escapes for `"`, `\`,
//              control characters and bytes that are not UTF-8
//   blobs      every byte in hex after "blob:": "blob:0102ff", "blob:" when empty
//   time tags  "immediately" for 1; else the UTC date and time, the fraction in nanoseconds
//              (rounded down), and the raw 64-bit NTP value in hex:
//              "2024-01-02T03:04:05.500000000Z (0xe93f0a8580000000)". The seconds are read in
//              the window around NTP's 2036 wrap that the library's timeTagToTimePoint uses.
//
// JSON (each piece a JSON value, lossless):
//   int32      a number
//   int64      a string of its decimal digits, since many JSON readers keep numbers as doubles,
//              which hold integers exactly only up to 2^53
//   floats     finite: a number, the shortest decimal that reads back to the same bits, always
//              with a "." or an exponent ("440.0", "-0.0"), so that readers keep it a float and
//              keep the sign of zero. A float32 is read back as a double rounded to float32 (or
//              straight to float32): its shortest digits where they survive that double rounding,
//              which all but the bits 15ae43fd and 95ae43fd do, else the shortest digits of its
//              exact value as a double. Infinities and NaNs are strings spelt as in the text.
//   texts      a JSON string when the bytes are UTF-8, else {"hex":"<every byte in hex>"}
//   blobs      a string of every byte in hex
//   time tags  a string, the raw NTP value in hex as in the text ("0xe93f0a8580000000")
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessera/tessera.h"

namespace tessera::dump {

// Each appends the value's text to `out`.
void appendFloatText(std::string& out, float value);
void appendDoubleText(std::string& out, double value);
void appendQuotedText(std::string& out, std::string_view text);
void appendBlobText(std::string& out, std::span<const std::uint8_t> bytes);
void appendTimeTagText(std::string& out, OSCTimeTag tag);

// "0x" and the 16 hex digits of the tag.
void appendTimeTagHex(std::string& out, OSCTimeTag tag);
// The bytes in lower-case hex, two digits each.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// Each appends the value as JSON to `out`.
void appendFloatJson(std::string& out, float value);
void appendDoubleJson(std::string& out, double value);
void appendInt64Json(std::string& out, std::int64_t value);
void appendTextJson(std::string& out, std::string_view text);
// A JSON string of these characters, which must be UTF-8 (names, dates, numbers in hex).
void appendJsonString(std::string& out, std::string_view utf8);

}  // namespace tessera::dump
