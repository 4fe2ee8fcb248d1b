// A program outside the project that uses the installed library: it encodes the message
// /synth/freq with the 32-bit float 440 and prints its bytes as hexadecimal digits on one line.
#include <tessera/tessera.h>

#include <cstdint>
#include <cstdio>

int main() {
  const tessera::OSCMessage message{"/synth/freq", {{440.0f, "f"}}};
  const tessera::Result<tessera::Bytes> bytes = message.ToBytes();
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().Message.c_str());
    return 1;
  }
  for (const std::uint8_t byte : bytes.value()) std::printf("%02x", byte);
  std::printf("\n");
  return 0;
}
