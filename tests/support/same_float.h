// Float comparison for tests that check values read back: bit for bit, so that the sign of a zero
// counts, and any NaN for an expected NaN.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace test_support {

template <typename Float>
bool sameFloat(Float actual, Float expected) {
  static_assert(std::is_same_v<Float, float> || std::is_same_v<Float, double>);
  if (std::isnan(expected)) return std::isnan(actual);
  using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
  return std::bit_cast<Bits>(actual) == std::bit_cast<Bits>(expected);
}

}  // namespace test_support
