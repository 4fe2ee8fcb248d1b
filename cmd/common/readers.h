// The readers of values from command-line texts: integers and floating-point numbers in their
// syntax, and bytes as hexadecimal pairs. Each function fails with the bare reason ("invalid
// syntax", "value out of range", ...); the caller names the conversion around it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tessera/result.h"

namespace tessera::cli {

// An optional "+" or "-" and one or more decimal digits, nothing else.
Result<std::int32_t> parseInt32(std::string_view text);
Result<std::int64_t> parseInt64(std::string_view text);

// An optional sign, then a decimal number with optional fraction and exponent, a hexadecimal
// mantissa ("0x", digits, optional fraction) with a binary exponent ("p"), or "inf",
// "infinity" or "nan" in any letter case. Rounded once, to nearest with ties to even, straight
// to the target width. Only overflow is "value out of range": a tiny magnitude rounds to a
// subnormal or to a zero of its sign.
Result<float> parseFloat32(std::string_view text);
Result<double> parseFloat64(std::string_view text);

// Pairs of hexadecimal digits, either case, one byte each; the empty text is the empty blob.
// Fails naming the first character that is no hexadecimal digit, else with
// "odd length hex string".
Result<std::vector<std::uint8_t>> decodeHex(std::string_view text);

}  // namespace tessera::cli
