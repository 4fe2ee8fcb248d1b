// A byte stream given in reads cut where a test says, to show that a reader judges the stream
// and not its reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_source.h"

namespace test_support {

// Gives the stream in reads that end at the given offsets, then in reads of `rest` bytes.
class CutSource : public tessera::cli::ByteSource {
 public:
  CutSource(const std::string& bytes, std::vector<std::size_t> cuts, std::size_t rest)
      : bytes_(bytes), cuts_(std::move(cuts)), rest_(rest) {}
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    std::size_t end = std::min(at_ + rest_, bytes_.size());
    for (const std::size_t cut : cuts_) {
      if (cut > at_) {
        end = std::min(end, cut);
        break;
      }
    }
    const std::size_t n = std::min(end - at_, into.size());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  std::vector<std::size_t> cuts_;
  std::size_t rest_;
  std::size_t at_ = 0;
};

}  // namespace test_support
