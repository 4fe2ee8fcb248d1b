// Random valid OSC packets, built byte by byte from the format without the library's encoder:
// messages with every type tag the decoder reads, arrays among them, messages without type
// tags, texts that are not UTF-8, NaN payloads and the other float borders, and bundles nested
// with time tags that never run earlier than their enclosing bundle's.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace test_support {

// One packet; the same `random` state gives the same packet.
std::string randomPacket(std::mt19937_64& random);

}  // namespace test_support
