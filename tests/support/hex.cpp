/*
 * Turns bytes into lower-case hex text and back, and builds byte strings and vectors from int
 * lists or a running count, so that tests can state their data compactly.
 */
#include "hex.h"

namespace test_support {

std::string hex(std::span<const std::uint8_t> bytes, std::string_view between) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Counts one separator more than is written: three bytes with " " reserve 9 characters and fill
  // 8.
  out.reserve(bytes.size() * (2 + between.size()));
  for (std::uint8_t byte : bytes) {
    if (!out.empty()) out += between;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

std::string hex(std::string_view bytes, std::string_view between) {
  return hex(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, between);
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out += static_cast<char>(value);
  return out;
}

std::string fromHex(std::string_view hexPairs) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t at = 0; at < hexPairs.size(); ++at) {
    if (hexPairs[at] == ' ') continue;
    // For "2f" the digits are 2 and 15, and 2 << 4 | 15 is 0x2f.
    out += static_cast<char>(digit(hexPairs[at]) << 4 | digit(hexPairs[at + 1]));
    ++at;
  }
  return out;
}

std::vector<std::uint8_t> byteVector(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  out.reserve(values.size());
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> out(size);
  // The cast keeps the low 8 bits: with first 250, i = 6 gives 256, stored as 0.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace test_support
