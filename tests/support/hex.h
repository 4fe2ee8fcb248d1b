// Bytes as lower-case hex pairs, for failure output and for hex texts given to the tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// "2f 61 00 00" with the default separator; hex(bytes, "") gives "2f610000".
std::string hex(std::span<const std::uint8_t> bytes, std::string_view between = " ");
std::string hex(std::string_view bytes, std::string_view between = " ");

}  // namespace test_support
