// The public primitives of osc.h: the encoders of single values, and the argument data of a
// message in a buffer of its own. encodedSize and encodeInto are defined beside the pass they run
// (encoder.cpp), so that the pass is inlined into them.
#include "tessera/osc.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "encoding.h"
#include "errors.h"

namespace tessera {
namespace {

Bytes bigEndianBytes(std::uint64_t value, int byteCount) {
  Bytes out(static_cast<std::size_t>(byteCount));
  detail::writeBigEndian(out.data(), value, byteCount);
  return out;
}

}  // namespace

Bytes stringToOSCBytes(std::string_view text) {
  Bytes out(detail::oscStringSize(text.size()));
  detail::writeOSCString(out.data(), text);
  return out;
}

Bytes int32ToOSCBytes(std::int32_t value) {
  return bigEndianBytes(static_cast<std::uint32_t>(value), 4);
}
Bytes int64ToOSCBytes(std::int64_t value) {
  return bigEndianBytes(static_cast<std::uint64_t>(value), 8);
}
Bytes float32ToOSCBytes(float value) {
  return bigEndianBytes(std::bit_cast<std::uint32_t>(value), 4);
}
Bytes float64ToOSCBytes(double value) {
  return bigEndianBytes(std::bit_cast<std::uint64_t>(value), 8);
}

Result<Bytes> byteArrayToOSCBytes(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxBlobSize) return detail::errorOf(ErrorCode::BlobTooLarge);
  return detail::outOfMemoryAsError([&]() -> Result<Bytes> {
    Bytes out(4 + data.size() + oscPadding(data.size()));
    detail::writeBlob(out.data(), data);
    return out;
  });
}

Result<Bytes> argsToBuffer(const std::vector<OSCArg>& args) {
  return detail::outOfMemoryAsError([&] { return detail::encodeOwned(args, detail::encodeArgs); });
}

}  // namespace tessera
