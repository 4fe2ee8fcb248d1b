// An RFC 1055 receiver for tests and fuzz targets, written apart from the tool's framing: the
// payload of exactly one frame, END, the bytes with END and ESC escaped, END.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The payload, or nothing when the bytes are not one well-formed frame: a missing END at either
// end, an END inside, an ESC followed by anything but ESC_END or ESC_ESC, or an ESC last.
std::optional<std::vector<std::uint8_t>> slipDecode(std::span<const std::uint8_t> frame);
std::optional<std::string> slipDecode(std::string_view frame);

}  // namespace test_support
