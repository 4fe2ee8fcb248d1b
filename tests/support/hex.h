// Bytes as lower-case hex pairs, for failure output and for hex texts given to the tool, and
// literal bytes for expectations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// "2f 61 00 00" with the default separator; hex(bytes, "") gives "2f610000".
std::string hex(std::span<const std::uint8_t> bytes, std::string_view between = " ");
std::string hex(std::string_view bytes, std::string_view between = " ");

// The bytes {0x2f, 0x61, ...} as a string, as the tool's output is read.
std::string bytes(std::initializer_list<int> values);

}  // namespace test_support
