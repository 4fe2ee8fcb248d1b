// A shared object (as an audio plugin would be) that links the installed static library: it
// writes the message /synth/freq with a 32-bit float into its caller's buffer. Linking it needs
// the library's code to be position-independent.
#include "plugin.h"

#include <tessera/writer.h>

std::size_t writeFrequency(float frequency, std::span<std::uint8_t> out) {
  tessera::OSCWriter writer{out};
  writer.message("/synth/freq", frequency);
  const tessera::Result<std::span<const std::uint8_t>> bytes = writer.bytes();
  return bytes ? bytes.value().size() : 0;
}
