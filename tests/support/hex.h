// Bytes as lower-case hex pairs, for failure output and for hex texts given to the tool, and
// literal bytes for expectations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// "2f 61 00 00" with the default separator; hex(bytes, "") gives "2f610000".
std::string hex(std::span<const std::uint8_t> bytes, std::string_view between = " ");
std::string hex(std::string_view bytes, std::string_view between = " ");

// The bytes {0x2f, 0x61, ...} as a string, as the tool's output is read.
std::string bytes(std::initializer_list<int> values);

// The bytes of lower-case hex pairs as a string: fromHex("2f 61 00 00") is "/a\0\0". Spaces are
// only for reading.
std::string fromHex(std::string_view hexPairs);

// The bytes {0x2f, 0x61, ...} as a vector, as the encoder's output and a blob's data are held.
std::vector<std::uint8_t> byteVector(std::initializer_list<int> values);

// `size` bytes counting up from `first`, wrapping after 0xff: data whose every byte is in its
// place.
std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first = 0);

}  // namespace test_support
