// The reader of OSC packets written as JSON, one packet to a line: the lines tessera-dump --json
// writes, whole and lossless, and a short form a person writes by hand. Every command that takes
// packets as JSON reads them here.
//
// A line is one JSON object:
//   a message  {"address":TEXT,"types":",TAGS","args":[VALUE,...]}
//   a bundle   {"timetag":"0x…","time":"…","elements":[ELEMENT,...]}
// and, on the packet only, "from" (a text, not read) and "arrived" (an RFC 3339 UTC time, such as
// "2027-01-03T07:45:29.123456789Z"). Any other key is refused, so that a misspelt key is not
// silently dropped. TEXT is a JSON string, or {"hex":"…"} for bytes that are not UTF-8.
//
// With "types", each value is read as its tag says, as tessera-dump writes it:
//   i  a whole number in 32 bits         h  a string of decimal digits, or a whole number
//   f d  a number, or "inf", "-inf", "nan", "-nan", "nan(0xPAYLOAD)", "-nan(0xPAYLOAD)"
//   s S  TEXT                             b  a string of hex digits, two for each byte
//   r m  an array of four numbers 0–255   c  a number 0–255, or a string of one byte
//   t  "0x" and up to 16 hex digits       T true   F false   N null   I "infinitum"
//   [ ]  a JSON array holding the values between them
// "types":"" is a message without type tags; then "args" must be empty or absent.
//
// Without "types", the tags follow from the values:
//   a whole number  i        a number with a point or an exponent  f
//   a string        s        true  T    false  F    null  N    an array  [ … ]
//   {"hex":"…"}     s with those bytes
//   {"X":VALUE}     tag X, VALUE read as under "types" above: {"h":"9007199254740993"},
//                   {"d":0.1}, {"S":"sym"}, {"b":"00ff"}, {"r":[255,0,0,255]},
//                   {"m":[0,144,60,100]},
//                   {"c":"A"}, {"t":"0x0000000000000001"}, {"I":"infinitum"}, {"f":440}
// A bundle's "timetag" wins over its "time"; "time" alone is "immediately" or an RFC 3339 time;
// neither is "immediately". "args" and "elements" may be left out when empty.
#pragma once

#include <optional>
#include <string_view>

#include "common/utc_time.h"
#include "tessera/pattern.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera::cli {

struct JsonPacket {
  // The packet's bytes, not yet checked by the decoder; empty when a filter keeps none of its
  // messages.
  Bytes Packet;
  std::optional<UtcTime> Arrived;
};

// Reads one line, without its line feed. With `match`, only the messages whose address it
// matches are kept, and a bundle only with such messages, as tessera-dump --match shows them.
// Fails with ErrorCode::JsonLineRefused and what is wrong, such as
//   not JSON: syntax error while parsing object key - unexpected '}' at column 12
//   argument 2: 3000000000 does not fit in 32 bits (tag i)
//   element 1: unknown key "adress"
Result<JsonPacket> readJsonPacket(std::string_view line, const AddressPattern* match = nullptr);

}  // namespace tessera::cli
