// Internal to the library: the byte writers that the primitive encoders and the message and
// bundle pass share, and the pass itself as its entry points see it. The pass (encoder.cpp)
// resolves each argument once (its tag checked against its value's kind, its size and its bits
// found) and writes it at once while it fits; a piece that does not fit is only counted from then
// on, so the pass still finds every refusal and the exact size. ToBytes, argsToBuffer,
// encodedSize and encodeInto are all this pass over different memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera::detail {

// The writers are inline so that the pass calls none of them per piece. Each writes at `out`,
// which has room for what it writes, and returns the position after it.

[[gnu::always_inline]] inline std::uint8_t* writeBigEndian(std::uint8_t* out, std::uint64_t value,
                                                           int byteCount) {
  for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) {
    *out++ = static_cast<std::uint8_t>(value >> shift);
  }
  return out;
}

inline std::uint8_t* writeRaw(std::uint8_t* out, const void* data, std::size_t size) {
  copyBytes(out, data, size);
  return out + size;
}

// Writes a piece of `paddedSize` bytes (a multiple of 4, at least 4) that ends in zero padding:
// its last four bytes are cleared first, then the caller's bytes go over them.
inline std::uint8_t* clearLastWord(std::uint8_t* out, std::size_t paddedSize) {
  std::memset(out + paddedSize - 4, 0, 4);
  return out + paddedSize;
}

// The OSC-string of `text`.
inline std::uint8_t* writeOSCString(std::uint8_t* out, std::string_view text) {
  std::uint8_t* const end = clearLastWord(out, oscStringSize(text.size()));
  writeRaw(out, text.data(), text.size());
  return end;
}

// The OSC-blob of `blob`, whose size is at most kMaxBlobSize.
[[gnu::always_inline]] inline std::uint8_t* writeBlob(std::uint8_t* out,
                                                      std::span<const std::uint8_t> blob) {
  out = writeBigEndian(out, blob.size(), 4);
  if (blob.empty()) return out;
  std::uint8_t* const end = clearLastWord(out, blob.size() + oscPadding(blob.size()));
  writeRaw(out, blob.data(), blob.size());
  return end;
}

// The OSC-string "#bundle" and the 8-byte time tag that begin every bundle.
inline constexpr std::size_t kBundleHeadSize = 16;
inline std::uint8_t* writeBundleHead(std::uint8_t* out, OSCTimeTag tag) {
  constexpr std::uint8_t kBundleString[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  return writeBigEndian(writeRaw(out, kBundleString, sizeof kBundleString), tag.Value, 8);
}

// What a check gives for something it accepts: no failure has the code 0.
inline constexpr ErrorCode kAccepted{};

// The refusal of a message's address, checked before anything of the message is written, or
// kAccepted.
inline ErrorCode addressRefusal(std::string_view address) {
  if (address.empty()) return ErrorCode::MissingAddress;
  if (address.front() != '/') return ErrorCode::AddressWithoutSlash;
  if (holdsNul(address)) return ErrorCode::NulInString;
  return kAccepted;
}

// What one pass did: the exact size of what it encodes, and whether all of it was written (it
// is exactly when the memory given holds `size` bytes).
struct Extent {
  std::size_t size = 0;
  bool written = false;
};

// The pass, one entry point for each thing it encodes; each writes at the start of `out` where
// it fits, or gives the first refusal's error. The writer puts a record's argument through
// encodeArgs one at a time.
Result<Extent> encodeArgs(std::span<const OSCArg> args, std::span<std::uint8_t> out);
Result<Extent> encodeMessage(const OSCMessage& message, std::span<std::uint8_t> out);
Result<Extent> encodeBundle(const OSCBundle& bundle, std::span<std::uint8_t> out);

// Bytes up to this size are encoded on the stack and copied once into the owned buffer;
// anything larger is sized by that pass and written again straight into an exact allocation.
inline constexpr std::size_t kStackEncodeSize = 2048;

// The owned form of a pass `encode(const Item&, std::span<std::uint8_t>) -> Result<Extent>`. It
// may throw std::bad_alloc: its callers wrap it in outOfMemoryAsError.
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
