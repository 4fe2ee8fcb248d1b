// Handing packets from one thread to another in real time: a ring of packets with a fixed room
// in bytes, one thread putting packets in (a network thread) and one taking them out (an audio
// callback), without a lock and without allocating. Each side finishes in a bounded number of
// steps whatever the other does (wait-free): push copies the packet in or refuses it at once
// when there is no room, pop gives the oldest packet or says there is none.
//
//   tessera::PacketRing ring;
//   ring.reserve(1 << 16).value();  // at setup
//   // the network thread, for each datagram:
//   ring.push(datagram, {sender, arrival, &socketReplies});
//   // the audio callback, each block:
//   ring.drainInto(receiver);
//   receiver.runDue(endOfBlock);
//
// Each packet takes its bytes, rounded up to 8, and a fixed header of about 160 bytes with its
// origin. A packet refused for want of room is counted (refused()) and lost; one larger than the
// whole room can never go in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tessera/context.h"
#include "tessera/export.h"
#include "tessera/receiver.h"
#include "tessera/result.h"

namespace tessera {

class TESSERA_API PacketRing {
 public:
  PacketRing() = default;
  PacketRing(const PacketRing&) = delete;
  PacketRing& operator=(const PacketRing&) = delete;

  // Reserves `bytes` of room (rounded up to 8); before either thread uses the ring. Fails with
  // "out of memory", or "receiver schedule: ..." for less room than one empty packet takes.
  Status reserve(std::size_t bytes);
  std::size_t capacity() const { return capacity_; }

  // The producer's side. Copies the packet and its origin in; false, counting it, when there is
  // no room for it now.
  bool push(std::span<const std::uint8_t> packet, const PacketOrigin& origin);
  // The packets refused so far; any thread may ask.
  std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }

  // The consumer's side. Calls `take(bytes, origin)` with the oldest packet, valid during the
  // call, then frees its room; false when the ring is empty.
  template <typename Take>
  bool pop(Take&& take) {
    const Record record = front();
    if (record.Header == nullptr) return false;
    take(record.Bytes, record.Origin);
    release(record);
    return true;
  }
  // Every packet in the ring now, into `receiver`, oldest first; how many.
  std::size_t drainInto(Receiver& receiver);

  // The header of each packet in the room.
  static constexpr std::size_t kHeaderSize = (8 + sizeof(PacketOrigin) + 7) / 8 * 8;

 private:
  struct Record {
    const std::uint8_t* Header = nullptr;
    std::span<const std::uint8_t> Bytes;
    PacketOrigin Origin;
    std::uint64_t Next = 0;  // the read position after it
  };

  Record front() const;
  void release(const Record& record);

  std::unique_ptr<std::uint64_t[]> room_;  // 8-byte words, so that every header is aligned
  std::size_t capacity_ = 0;               // in bytes
  // Positions in bytes from the start, counted on forever; each written by one side alone.
  alignas(64) std::atomic<std::uint64_t> written_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
  alignas(64) std::atomic<std::uint64_t> refused_{0};
};

}  // namespace tessera
