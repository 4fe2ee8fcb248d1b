// Internal to the encoder: the one pass that every entry point shares. Each argument is resolved
// once (its tag checked against its value's kind, its size and its bits found) and written at
// once while it fits; a piece that does not fit is only counted from then on, so the pass still
// finds every refusal and the exact size. ToBytes, argsToBuffer, encodedSize and encodeInto are
// all this pass over different memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera::detail {

constexpr std::size_t oscStringSize(std::size_t textSize) {
  return textSize + 1 + oscPadding(textSize + 1);
}

// The writers below are inline so that every entry point shares them without a call per piece.

inline std::uint8_t* writeRaw(std::uint8_t* out, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(out, data, size);
  return out + size;
}

// Writes a piece of `paddedSize` bytes (a multiple of 4, at least 4) that ends in zero padding:
// its last four bytes are cleared first, then the caller's bytes go over them. Returns the
// position after the piece.
inline std::uint8_t* clearLastWord(std::uint8_t* out, std::size_t paddedSize) {
  std::memset(out + paddedSize - 4, 0, 4);
  return out + paddedSize;
}

// Writes the OSC-string of `text` at `out`; returns the position after it.
inline std::uint8_t* writeOSCString(std::uint8_t* out, std::string_view text) {
  std::uint8_t* const end = clearLastWord(out, oscStringSize(text.size()));
  writeRaw(out, text.data(), text.size());
  return end;
}

// What one pass did: the exact size of what it encodes, and whether all of it was written (it
// is exactly when the memory given holds `size` bytes).
struct Extent {
  std::size_t size = 0;
  bool written = false;
};

// The argument data of `args` written at the start of `out` where it fits, or the first bad
// argument's error.
Result<Extent> encodeArgs(const std::vector<OSCArg>& args, std::span<std::uint8_t> out);

// The whole message written at the start of `out` where it fits, or ToBytes's error. A bundle
// writer calls it once per element at the element's place.
Result<Extent> encodeMessage(const OSCMessage& message, std::span<std::uint8_t> out);

// The whole bundle written at the start of `out` where it fits, or OSCBundle::ToBytes's error.
Result<Extent> encodeBundle(const OSCBundle& bundle, std::span<std::uint8_t> out);

// The error of a call that runs out of memory. The message fits in std::string's inline buffer
// (15 characters or more in the common standard libraries), so this error allocates nothing.
inline constexpr const char* kOutOfMemory = "out of memory";
inline Error outOfMemory() { return Error{ErrorCode::OutOfMemory, kOutOfMemory}; }

// Gives what `body()` gives, a Result, with a failed allocation of an owned buffer inside it
// turned into kOutOfMemory: no exception leaves the library. (Error messages catch their own.)
template <typename Body>
auto outOfMemoryAsError(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// Bytes up to this size are encoded on the stack and copied once into the owned buffer;
// anything larger is sized by that pass and written again straight into an exact allocation.
inline constexpr std::size_t kStackEncodeSize = 2048;

// The owned form of a pass `encode(const Item&, std::span<std::uint8_t>) -> Result<Extent>`.
template <typename Item, typename Encode>
Result<Bytes> encodeOwned(const Item& item, Encode encode) {
  std::array<std::uint8_t, kStackEncodeSize> stack;
  Result<Extent> first = encode(item, std::span<std::uint8_t>{stack});
  if (!first) return std::move(first).error();
  const Extent extent = first.value();
  if (extent.written) return Bytes(stack.data(), stack.data() + extent.size);
  Bytes out(extent.size);
  // The second pass over the same item cannot fail: the first one found no refusal.
  (void)encode(item, std::span<std::uint8_t>{out});
  return out;
}

}  // namespace tessera::detail
