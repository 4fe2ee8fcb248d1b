#include "tessera/ring.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "errors.h"

namespace tessera {
namespace {

static_assert(std::is_trivially_copyable_v<PacketOrigin>, "an origin is copied as bytes");

// A record's first 8 bytes: the packet's size, and whether the record is a packet or the rest of
// the room up to its end, skipped so that every packet lies in one piece.
constexpr std::uint32_t kPacket = 0;
constexpr std::uint32_t kSkip = 1;

constexpr std::size_t roundedUp8(std::size_t n) { return (n + 7) / 8 * 8; }

}  // namespace

Status PacketRing::reserve(std::size_t bytes) {
  const std::size_t capacity = roundedUp8(bytes);
  if (capacity < kHeaderSize) {
    return detail::errorOf(ErrorCode::ReceiverSetupInvalid, "a ring smaller than one packet");
  }
  try {
    room_ = std::make_unique<std::uint64_t[]>(capacity / 8);
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
  capacity_ = capacity;
  written_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  return success();
}

bool PacketRing::push(std::span<const std::uint8_t> packet, const PacketOrigin& origin) {
  const std::size_t size = kHeaderSize + roundedUp8(packet.size());
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  const std::uint64_t read = read_.load(std::memory_order_acquire);
  const std::size_t free = capacity_ - static_cast<std::size_t>(written - read);
  const std::size_t at = static_cast<std::size_t>(written % capacity_);
  const std::size_t toEnd = capacity_ - at;
  // Where it does not fit before the end, the rest of the room is skipped.
  const std::size_t skipped = size > toEnd ? toEnd : 0;
  if (packet.size() > UINT32_MAX || size > capacity_ || skipped + size > free) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  auto* const room = reinterpret_cast<std::uint8_t*>(room_.get());
  if (skipped != 0) std::memcpy(room + at + 4, &kSkip, 4);
  std::uint8_t* const header = room + (skipped != 0 ? 0 : at);
  const auto packetSize = static_cast<std::uint32_t>(packet.size());
  std::memcpy(header, &packetSize, 4);
  std::memcpy(header + 4, &kPacket, 4);
  std::memcpy(header + 8, &origin, sizeof origin);
  if (!packet.empty()) std::memcpy(header + kHeaderSize, packet.data(), packet.size());
  written_.store(written + skipped + size, std::memory_order_release);
  return true;
}

PacketRing::Record PacketRing::front() const {
  Record record;
  std::uint64_t read = read_.load(std::memory_order_relaxed);
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  if (read == written) return record;
  const auto* const room = reinterpret_cast<const std::uint8_t*>(room_.get());
  std::size_t at = static_cast<std::size_t>(read % capacity_);
  std::uint32_t kind = 0;
  std::memcpy(&kind, room + at + 4, 4);
  if (kind == kSkip) {
    read += capacity_ - at;
    at = 0;
  }
  std::uint32_t size = 0;
  std::memcpy(&size, room + at, 4);
  record.Header = room + at;
  record.Bytes = {room + at + kHeaderSize, size};
  std::memcpy(&record.Origin, room + at + 8, sizeof record.Origin);
  record.Next = read + kHeaderSize + roundedUp8(size);
  return record;
}

void PacketRing::release(const Record& record) {
  read_.store(record.Next, std::memory_order_release);
}

// Up to what was written when it began, so that a producer that never stops cannot keep the
// consumer here.
std::size_t PacketRing::drainInto(Receiver& receiver) {
  const std::uint64_t end = written_.load(std::memory_order_acquire);
  std::size_t taken = 0;
  while (read_.load(std::memory_order_relaxed) != end) {
    const Record record = front();
    (void)receiver.receive(record.Bytes, record.Origin);
    release(record);
    ++taken;
  }
  return taken;
}

}  // namespace tessera
