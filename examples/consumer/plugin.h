// The plugin's one function, the only name it exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The bytes of /synth/freq with `frequency`, written into `out`: their count, or 0 when they do
// not fit.
__attribute__((visibility("default"))) std::size_t writeFrequency(float frequency,
                                                                  std::span<std::uint8_t> out);
