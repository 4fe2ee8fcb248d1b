// Where a run writes: standard output and standard error are passed in as sinks, so that the
// whole command can run in-process (tests, fuzzers) as well as in the real process.
#pragma once

#include <string_view>

#include "tessera/result.h"

namespace tessera::cli {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all of `bytes` or fails with a one-line message such as
  // "write error: No space left on device".
  virtual Status write(std::string_view bytes) = 0;
};

}  // namespace tessera::cli
