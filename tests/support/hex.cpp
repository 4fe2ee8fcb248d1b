#include "hex.h"

namespace test_support {

std::string hex(std::span<const std::uint8_t> bytes, std::string_view between) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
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

}  // namespace test_support
