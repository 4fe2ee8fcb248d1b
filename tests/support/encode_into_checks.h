// The checks of the real-time entry points that every encoder table runs: encodedSize, and
// encodeInto into exactly the room a packet needs, into more, and into less, with guard bytes
// after the room that nothing may touch and no allocation on success.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "allocation_hooks.h"
#include "hex.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace test_support {

inline constexpr std::uint8_t kGuard = 0xa5;
inline constexpr std::size_t kGuardSize = 16;
inline constexpr const char* kBufferTooSmall = "OSC buffer too small";

// encodeInto with exactly `room` bytes, followed by guard bytes that it must leave alone; gives
// the bytes it wrote or its error. A success must not allocate. A Packet is an OSCMessage or an
// OSCBundle; the checks below take a message written in braces as an OSCMessage.
template <typename Packet>
tessera::Result<tessera::Bytes> encodedInto(const Packet& packet, std::size_t room) {
  tessera::Bytes buffer(room + kGuardSize, kGuard);
  const std::size_t allocationsBefore = allocation_hooks::count();
  const tessera::Result<std::size_t> written =
      tessera::encodeInto(packet, std::span{buffer}.first(room));
  const std::size_t allocations = allocation_hooks::count() - allocationsBefore;

  for (std::size_t i = room; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "byte " << i - room << " past the end of " << room;
  }
  if (!written) return written.error();
  EXPECT_EQ(allocations, 0u) << "encodeInto allocated";
  EXPECT_LE(written.value(), room);
  return tessera::Bytes(buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(written.value()));
}

// A packet that encodes to `expected` (hex): encodedSize says its size, encodeInto writes it
// into exactly that room, and refuses one byte less as too small.
template <typename Packet = tessera::OSCMessage>
void expectEncodesInto(const Packet& packet, const std::string& expected) {
  const std::size_t size = (expected.size() + 1) / 3;
  const tessera::Result<std::size_t> sized = tessera::encodedSize(packet);
  ASSERT_TRUE(sized.ok()) << sized.error().Message;
  EXPECT_EQ(sized.value(), size);

  const tessera::Result<tessera::Bytes> exact = encodedInto(packet, size);
  ASSERT_TRUE(exact.ok()) << exact.error().Message;
  EXPECT_EQ(hex(exact.value()), expected);

  const tessera::Result<tessera::Bytes> roomy = encodedInto(packet, size + 64);
  ASSERT_TRUE(roomy.ok()) << roomy.error().Message;
  EXPECT_EQ(hex(roomy.value()), expected);

  const tessera::Result<tessera::Bytes> short1 = encodedInto(packet, size - 1);
  ASSERT_FALSE(short1.ok()) << hex(short1.value());
  EXPECT_EQ(short1.error().Message, kBufferTooSmall);
}

// A packet that ToBytes refuses with `error`: encodedSize and encodeInto give that error, in no
// room at all and in plenty, never "too small".
template <typename Packet = tessera::OSCMessage>
void expectRefusedInto(const Packet& packet, const std::string& error) {
  const tessera::Result<std::size_t> sized = tessera::encodedSize(packet);
  ASSERT_FALSE(sized.ok()) << sized.value();
  EXPECT_EQ(sized.error().Message, error);
  for (const std::size_t room : {std::size_t{0}, std::size_t{4}, std::size_t{4096}}) {
    const tessera::Result<tessera::Bytes> written = encodedInto(packet, room);
    ASSERT_FALSE(written.ok()) << "room " << room << ": " << hex(written.value());
    EXPECT_EQ(written.error().Message, error) << "room " << room;
  }
}

}  // namespace test_support
