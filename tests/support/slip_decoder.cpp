/*
 * Undoes SLIP framing in one pass over the bytes between the two END marks, giving up at the first
 * malformed byte; the text overload hands its bytes to the byte overload, so both accept the same
 * frames.
 */
#include "slip_decoder.h"

namespace test_support {
namespace {

constexpr std::uint8_t kEnd = 0xc0;
constexpr std::uint8_t kEsc = 0xdb;
constexpr std::uint8_t kEscEnd = 0xdc;
constexpr std::uint8_t kEscEsc = 0xdd;

}  // namespace

std::optional<std::vector<std::uint8_t>> slipDecode(std::span<const std::uint8_t> frame) {
  if (frame.size() < 2 || frame.front() != kEnd || frame.back() != kEnd) return std::nullopt;
  std::vector<std::uint8_t> payload;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    if (frame[i] == kEnd) return std::nullopt;
    if (frame[i] != kEsc) {
      payload.push_back(frame[i]);
      continue;
    }
    // Steps to the escaped byte, which must lie before the closing END: in c0 db c0, i becomes 2
    // and 3 >= 3 refuses.
    if (++i + 1 >= frame.size()) return std::nullopt;
    if (frame[i] == kEscEnd) {
      payload.push_back(kEnd);
    } else if (frame[i] == kEscEsc) {
      payload.push_back(kEsc);
    } else {
      return std::nullopt;
    }
  }
  return payload;
}

std::optional<std::string> slipDecode(std::string_view frame) {
  const std::optional<std::vector<std::uint8_t>> payload =
      slipDecode(std::span{reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()});
  if (!payload) return std::nullopt;
  return std::string(payload->begin(), payload->end());
}

}  // namespace test_support
