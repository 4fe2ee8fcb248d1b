// Where a command's incoming bytes come from: standard input, a serial port, or a test's own
// bytes, read the same way whatever they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tessera/result.h"

namespace tessera::cli {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most into.size() bytes into `into` and gives how many, waiting for at least one;
  // 0 only at the end of input. Fails with Failure::ReadFailed (common/failures.h), or a failure of
  // the source's own, and the system's reason.
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
};

}  // namespace tessera::cli
