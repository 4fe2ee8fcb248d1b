// The primitive OSC encoders that OSCMessage::ToBytes is built from, for callers that lay out
// OSC data themselves. All are pure functions; numbers are written big-endian, floats as their
// IEEE 754 bit patterns, integers in two's complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/tessera.h"

namespace tessera {

// The largest blob whose length the signed 32-bit size field can state.
inline constexpr std::size_t kMaxBlobSize = 2'147'483'647;

// Zero bytes needed after n bytes to reach a multiple of 4 (0 to 3). Every OSC-string, OSC-blob
// and the type-tag text is padded by this one rule.
constexpr std::size_t oscPadding(std::size_t n) { return (4 - n % 4) % 4; }

// The bytes' copy, one NUL, then NULs up to a multiple of 4: 4 * (n / 4 + 1) bytes for a text of
// n bytes, so always at least one NUL. Embedded NULs are copied like any other byte.
Bytes stringToOSCBytes(std::string_view text);

Bytes int32ToOSCBytes(std::int32_t value);  // 4 bytes
Bytes int64ToOSCBytes(std::int64_t value);  // 8 bytes
Bytes float32ToOSCBytes(float value);       // 4 bytes
Bytes float64ToOSCBytes(double value);      // 8 bytes

// The data length as a signed 32-bit integer, the data, then zero bytes up to a multiple of 4.
// The empty blob is 00 00 00 00. Fails with "OSC blob too large" beyond kMaxBlobSize bytes.
Result<Bytes> byteArrayToOSCBytes(std::span<const std::uint8_t> data);

// The argument data of a whole message, in argument order; fails with the first bad argument's
// message (see OSCMessage::ToBytes for the tags and messages).
Result<Bytes> argsToBuffer(const std::vector<OSCArg>& args);

}  // namespace tessera
