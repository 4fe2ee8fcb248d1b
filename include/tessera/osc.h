// The primitive OSC encoders that OSCMessage::ToBytes is built from, for callers that lay out
// OSC data themselves, and the encoder of a whole message into memory the caller owns. None keeps
// state: each depends on its arguments alone, and encodeInto writes only into the span it is
// given. Numbers are written big-endian, floats as their IEEE 754 bit patterns, integers in two's
// complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/export.h"
#include "tessera/tessera.h"

namespace tessera {

// The largest blob whose length the signed 32-bit size field can state.
inline constexpr std::size_t kMaxBlobSize = 2'147'483'647;

// Zero bytes needed after n bytes to reach a multiple of 4 (0 to 3). Every OSC-string, OSC-blob
// and the type-tag text is padded by this one rule.
constexpr std::size_t oscPadding(std::size_t n) { return (4 - n % 4) % 4; }

// Shared by the encoder and the writer's paths inlined in tessera/writer.h.
namespace detail {

// The size of the OSC-string of a text of `textSize` bytes.
constexpr std::size_t oscStringSize(std::size_t textSize) {
  return textSize + 1 + oscPadding(textSize + 1);
}

// An OSC-string ends at its first NUL, so a text holding one cannot be written as one. Most
// texts (addresses, names) are short: they are searched eight bytes at a time here, which costs
// less than the call that the library's search makes; long ones go to that search.
inline bool holdsNul(std::string_view text) {
  if (text.size() > 64) return text.find('\0') != std::string_view::npos;
  const char* at = text.data();
  std::size_t left = text.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    // Sets the high bit of a byte that is zero (and maybe of some after it): a zero byte or none.
    if (((word - kOnes) & ~word & kHighBits) != 0) return true;
  }
  for (; left > 0; ++at, --left) {
    if (*at == '\0') return true;
  }
  return false;
}

// Copies `size` bytes. Texts and blobs are mostly short: up to 16 bytes are copied here with
// two loads and stores that may overlap, which costs less than the library's memcpy call.
inline void copyBytes(std::uint8_t* out, const void* data, std::size_t size) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  if (size >= 8 && size <= 16) {
    std::memcpy(out, in, 8);
    std::memcpy(out + size - 8, in + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(out, in, 4);
    std::memcpy(out + size - 4, in + size - 4, 4);
  } else if (size > 0 && size < 4) {
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
  } else if (size > 16) {
    std::memcpy(out, in, size);
  }
}

}  // namespace detail

// The bytes' copy, one NUL, then NULs up to a multiple of 4: 4 * (n / 4 + 1) bytes for a text of
// n bytes, so always at least one NUL. Embedded NULs are copied like any other byte, but such
// bytes are no OSC-string: a reader stops at the first NUL (the encoder refuses such a text).
TESSERA_API Bytes stringToOSCBytes(std::string_view text);

TESSERA_API Bytes int32ToOSCBytes(std::int32_t value);  // 4 bytes
TESSERA_API Bytes int64ToOSCBytes(std::int64_t value);  // 8 bytes
TESSERA_API Bytes float32ToOSCBytes(float value);       // 4 bytes
TESSERA_API Bytes float64ToOSCBytes(double value);      // 8 bytes

// The five functions above cannot fail but for memory: like the standard containers they return,
// they throw std::bad_alloc when their bytes cannot be allocated. Every function below returns a
// Result instead and gives the error "out of memory" then; nothing else is thrown.

// The data length as a signed 32-bit integer, the data, then zero bytes up to a multiple of 4.
// The empty blob is 00 00 00 00. Fails with "OSC blob too large" beyond kMaxBlobSize bytes, or
// with "out of memory".
TESSERA_API Result<Bytes> byteArrayToOSCBytes(std::span<const std::uint8_t> data);

// The argument data of a whole message, in argument order; fails with the first bad argument's
// message (see OSCMessage::ToBytes for the tags and messages).
TESSERA_API Result<Bytes> argsToBuffer(const std::vector<OSCArg>& args);

// The exact size that message.ToBytes() would give, or the same error it would give.
TESSERA_API Result<std::size_t> encodedSize(const OSCMessage& message);

// Writes the bytes that message.ToBytes() would give at the start of `out` and returns how many;
// for callers that must not allocate (an audio callback, a send loop, a small device). It makes
// one pass over the message and takes no lock; when it succeeds it allocates nothing and throws
// nothing. A message that ToBytes refuses gives exactly ToBytes's error, whatever the size of
// `out`. A valid message that does not fit gives "OSC buffer too small"; then nothing is written
// beyond the end of `out`, and what lies inside it is unspecified. encodedSize says how much
// room a message needs. A failure's Error holds its message in a std::string, which allocates
// when the message is longer than the string's inline capacity; should that allocation fail,
// the error is "out of memory".
TESSERA_API Result<std::size_t> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out);

// The same two for a bundle, with bundle.ToBytes()'s size, bytes and errors, on the same terms:
// a bundle that ToBytes refuses gives exactly that error whatever the size of `out`, one that
// does not fit gives "OSC buffer too small" and nothing is written beyond the end of `out`.
TESSERA_API Result<std::size_t> encodedSize(const OSCBundle& bundle);
TESSERA_API Result<std::size_t> encodeInto(const OSCBundle& bundle, std::span<std::uint8_t> out);

}  // namespace tessera
