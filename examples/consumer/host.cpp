// A program that loads the plugin (by linking it) and prints the message the plugin writes as
// hexadecimal digits on one line, as the consumer prints its own.
#include <array>
#include <cstdint>
#include <cstdio>

#include "plugin.h"

int main() {
  std::array<std::uint8_t, 64> packet{};
  const std::size_t size = writeFrequency(440.0f, packet);
  if (size == 0) return 1;
  for (std::size_t i = 0; i < size; ++i) std::printf("%02x", packet[i]);
  std::printf("\n");
  return 0;
}
