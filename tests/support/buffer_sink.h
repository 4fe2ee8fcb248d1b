// A sink for running the command in-process: it collects what is written, and can fail every
// write instead, for the write-error paths.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/failures.h"
#include "common/output_sink.h"

namespace test_support {

class BufferSink : public tessera::cli::OutputSink {
 public:
  // With a `failure`, every write fails with it as its message (and `code`) and nothing is kept.
  explicit BufferSink(std::string failure = {}, tessera::ErrorCode code = tessera::cli::codeOf(
                                                    tessera::cli::Failure::WriteFailed))
      : failure_(std::move(failure)), code_(code) {}

  tessera::Status write(std::string_view bytes) override {
    if (!failure_.empty()) return tessera::Error{code_, failure_};
    data_.append(bytes);
    return tessera::success();
  }

  const std::string& data() const { return data_; }

 private:
  std::string failure_;
  tessera::ErrorCode code_;
  std::string data_;
};

}  // namespace test_support
