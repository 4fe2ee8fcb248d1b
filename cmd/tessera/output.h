// Where a run writes: standard output and standard error are passed in as sinks, so that the
// whole command can run in-process (tests, fuzzers) as well as in the real process.
#pragma once

#include <string>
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

// Collects what is written; optionally fails every write, for testing the write-error path.
class BufferSink : public OutputSink {
 public:
  explicit BufferSink(std::string failure = {}) : failure_(std::move(failure)) {}

  Status write(std::string_view bytes) override {
    if (!failure_.empty()) return Error{failure_};
    data_.append(bytes);
    return success();
  }

  const std::string& data() const { return data_; }

 private:
  std::string failure_;
  std::string data_;
};

}  // namespace tessera::cli
