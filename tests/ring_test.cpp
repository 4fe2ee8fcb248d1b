#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "tessera/context.h"
#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/ring.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

// A packet of `size` bytes that tells its number: the number in its first four bytes (where it
// has them) and in every other byte, so that a torn or misplaced copy shows.
Bytes numbered(std::uint32_t number, std::size_t size) {
  Bytes bytes(size, static_cast<std::uint8_t>(number * 7 + 1));
  if (size >= 4) std::memcpy(bytes.data(), &number, 4);
  return bytes;
}

PacketOrigin originOf(std::uint32_t number) {
  const std::uint8_t address[4] = {static_cast<std::uint8_t>(number), 1, 2, 3};
  return PacketOrigin{SenderAddress::of(address).value(),
                      ReceiveTime{ReceiveTime::duration(number)}, nullptr};
}

// The packets of one producer: sizes that wrap the room at every place.
std::size_t sizeOf(std::uint32_t number) { return (number * 13) % 300; }

// Pops one packet and checks it is `number`.
void expectPopped(PacketRing& ring, std::uint32_t number) {
  bool checked = false;
  const bool popped =
      ring.pop([&](std::span<const std::uint8_t> bytes, const PacketOrigin& origin) {
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), numbered(number, sizeOf(number)));
        EXPECT_EQ(origin.Sender, originOf(number).Sender);
        EXPECT_EQ(origin.Arrival, originOf(number).Arrival);
        checked = true;
      });
  EXPECT_TRUE(popped);
  EXPECT_TRUE(checked);
}

TEST(PacketRing, GivesThePacketsBackInOrderWithTheirOriginAcrossTheEndOfTheRoom) {
  PacketRing ring;
  ASSERT_TRUE(ring.reserve(1000).ok());
  EXPECT_EQ(ring.capacity(), 1000u);
  std::uint32_t pushed = 0;
  std::uint32_t popped = 0;
  // A few packets in flight at a time, of sizes that make every kind of wrap happen; each round
  // ends with one refused.
  for (int round = 0; round < 500; ++round) {
    while (ring.push(numbered(pushed, sizeOf(pushed)), originOf(pushed))) ++pushed;
    ASSERT_GT(pushed, popped);
    expectPopped(ring, popped++);
  }
  while (popped < pushed) expectPopped(ring, popped++);
  EXPECT_FALSE(ring.pop([](std::span<const std::uint8_t>, const PacketOrigin&) {}));
  EXPECT_EQ(ring.refused(), 500u);
}

TEST(PacketRing, RefusesAndCountsAPacketWithoutRoom) {
  PacketRing ring;
  ASSERT_TRUE(ring.reserve(2 * PacketRing::kHeaderSize + 16).ok());
  EXPECT_FALSE(ring.push(Bytes(2 * PacketRing::kHeaderSize + 16), PacketOrigin{}));  // never fits
  EXPECT_TRUE(ring.push(Bytes(16), PacketOrigin{}));
  EXPECT_TRUE(ring.push(Bytes{}, PacketOrigin{}));
  EXPECT_FALSE(ring.push(Bytes{}, PacketOrigin{}));  // full
  EXPECT_EQ(ring.refused(), 2u);
  EXPECT_TRUE(ring.pop([](std::span<const std::uint8_t> bytes, const PacketOrigin&) {
    EXPECT_EQ(bytes.size(), 16u);
  }));
  EXPECT_TRUE(ring.push(Bytes(8), PacketOrigin{}));  // where the first one was
  EXPECT_EQ(ring.refused(), 2u);
  EXPECT_FALSE(PacketRing{}.reserve(PacketRing::kHeaderSize - 8).ok());
}

// Run under ThreadSanitizer by the tsan preset: a producer thread and a consumer thread, the
// consumer checking every packet's bytes and order.
TEST(PacketRingThreads, OneProducerAndOneConsumerPassEveryPacketWhole) {
  PacketRing ring;
  ASSERT_TRUE(ring.reserve(4096).ok());
  constexpr std::uint32_t kPackets = 20000;
  std::thread producer([&] {
    for (std::uint32_t number = 0; number < kPackets; ++number) {
      const Bytes packet = numbered(number, sizeOf(number));
      while (!ring.push(packet, originOf(number))) std::this_thread::yield();
    }
  });
  std::uint32_t next = 0;
  bool whole = true;
  while (next < kPackets) {
    const bool popped =
        ring.pop([&](std::span<const std::uint8_t> bytes, const PacketOrigin& origin) {
          whole = whole && Bytes(bytes.begin(), bytes.end()) == numbered(next, sizeOf(next)) &&
                  origin.Sender == originOf(next).Sender;
          ++next;
        });
    if (!popped) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(next, kPackets);
}

// A clock that the consumer thread alone reads and moves.
class StepClock final : public ReceiverClock {
 public:
  ReceiveTime now() const override { return now_; }
  void advance(ReceiveTime::duration step) { now_ += step; }

 private:
  ReceiveTime now_ = timeTagToTimePoint(OSCTimeTag{0xeee4'8c90ull << 32});
};

// A network thread pushes messages and bundles timed ahead of the consumer's clock; the audio
// thread drains the ring and runs what is due each block. Every message arrives, and every
// bundle runs at or after its time.
TEST(ReceiverThreads, PacketsHandedToAnotherThreadRunInOrderAndNeverEarly) {
  StepClock clock;
  const ReceiveTime start = clock.now();
  Dispatcher methods;
  std::vector<std::int32_t> notes;
  notes.reserve(4096);
  bool early = false;
  ASSERT_TRUE(methods
                  .addMethod("/note",
                             [&](const MessageContext& context, std::int32_t id) {
                               if (context.timeTag() && context.timeTag() != kImmediately &&
                                   *dueTimeOf(*context.timeTag()) > clock.now()) {
                                 early = true;
                               }
                               notes.push_back(id);
                             })
                  .ok());
  Receiver receiver(methods, clock);
  ASSERT_TRUE(receiver.schedule({.Packets = 4096, .Bundles = 4096, .Bytes = 1 << 20}).ok());
  PacketRing ring;
  ASSERT_TRUE(ring.reserve(1 << 14).ok());

  constexpr std::int32_t kPackets = 3000;
  std::thread network([&] {
    for (std::int32_t id = 0; id < kPackets; ++id) {
      const OSCMessage note{"/note", {{id, "i"}}};
      // Every third packet a bundle due 1 ms after the start; the consumer's clock passes that
      // within its first blocks, so the later ones are due on arrival.
      const Bytes packet =
          id % 3 == 0 ? OSCBundle{timePointToTimeTag(start + std::chrono::milliseconds(1)), {note}}
                            .ToBytes()
                            .value()
                      : note.ToBytes().value();
      while (!ring.push(packet, PacketOrigin{})) std::this_thread::yield();
    }
  });
  while (notes.size() < kPackets || receiver.heldBundles() > 0) {
    ring.drainInto(receiver);
    clock.advance(std::chrono::microseconds(100));
    receiver.runDue(clock.now());
    if (notes.size() < kPackets) std::this_thread::yield();
  }
  network.join();
  EXPECT_FALSE(early);
  std::vector<std::int32_t> sorted = notes;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), static_cast<std::size_t>(kPackets));
  for (std::int32_t id = 0; id < kPackets; ++id)
    EXPECT_EQ(sorted[static_cast<std::size_t>(id)], id);
  EXPECT_EQ(receiver.counts().Packets, static_cast<std::uint64_t>(kPackets));
}

}  // namespace
}  // namespace tessera
