// Internal to the encoder: the two passes that ToBytes and argsToBuffer share. The first pass
// checks every argument and sums the exact size; the second writes into memory of that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera::detail {

constexpr std::size_t oscStringSize(std::size_t textSize) {
  return textSize + 1 + oscPadding(textSize + 1);
}

// The writers below are inline so that ToBytes and the argument writer share them without a
// call per piece.

inline std::uint8_t* writeRaw(std::uint8_t* out, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(out, data, size);
  return out + size;
}

inline std::uint8_t* writeZeros(std::uint8_t* out, std::size_t count) {
  if (count != 0) std::memset(out, 0, count);
  return out + count;
}

// Writes the NUL and the padding that end an OSC-string of `textSize` bytes whose text was just
// written before `out`; returns the position after them.
inline std::uint8_t* writeOSCStringEnd(std::uint8_t* out, std::size_t textSize) {
  return writeZeros(out, 1 + oscPadding(textSize + 1));
}

// Writes the OSC-string of `text` at `out`; returns the position after it.
inline std::uint8_t* writeOSCString(std::uint8_t* out, std::string_view text) {
  return writeOSCStringEnd(writeRaw(out, text.data(), text.size()), text.size());
}

// The size of the argument data of `args`, or the first bad argument's error.
Result<std::size_t> argsDataSize(const std::vector<OSCArg>& args);

// Writes the argument data of `args` at `out`, which must hold argsDataSize(args) bytes;
// precondition: argsDataSize(args) succeeded. Returns the position after the data.
std::uint8_t* writeArgsData(std::uint8_t* out, const std::vector<OSCArg>& args);

}  // namespace tessera::detail
