// What a handler knows about the message it is called with, beyond the message itself: the time
// tag that applies, who sent the packet, when it arrived, and a way to answer the sender through
// whatever received the packet.
//
// The receiver (receiver.h) takes the sender's address, the arrival time and the reply channel
// with each packet and gives every handler a MessageContext for each call. None of the three is
// read by the receiver: a transport (a UDP or TCP socket, a serial line, a test) fills them, and
// the handler reads them back.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tessera/export.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

// The receiver's time: the wall clock that time tags count in.
using ReceiveTime = std::chrono::system_clock::time_point;

// Who sent a packet, as the transport that received it writes it (a socket address and what the
// transport needs to find its connection again, a device's name): bytes that only the transport
// reads. It is a value of a fixed size, so it is copied and kept with a held packet without
// allocating. The empty address stands for "not known".
class TESSERA_API SenderAddress {
 public:
  // The most bytes an address holds: room for any socket address of the common systems.
  static constexpr std::size_t kCapacity = 128;

  constexpr SenderAddress() = default;

  // The address made of `bytes`; "sender address longer than 128 bytes" (the error code
  // SenderAddressTooLong) when they do not fit.
  static Result<SenderAddress> of(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), size_}; }
  bool empty() const { return size_ == 0; }

  bool operator==(const SenderAddress& other) const;

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  std::uint8_t size_ = 0;
};

// The way back to the senders of the packets that one transport receives. The transport that
// gives packets to a receiver implements it and passes it with each packet; it must outlive every
// packet it passed that the receiver still holds.
class ReplyChannel {
 public:
  // Sends `packet` (the bytes of one OSC message or bundle) to `to`, an address this transport
  // wrote; the transport's own error when it cannot (the sender is gone, the socket failed).
  // Called on the thread that delivers the message, from inside its handler.
  virtual Status reply(const SenderAddress& to, std::span<const std::uint8_t> packet) = 0;

 protected:
  ~ReplyChannel() = default;
};

// Where a packet came from, as its transport says.
struct PacketOrigin {
  SenderAddress Sender;
  ReceiveTime Arrival{};
  ReplyChannel* Replies = nullptr;  // none: a handler cannot reply
};

// The context of one call of a handler; valid during the call only.
class TESSERA_API MessageContext {
 public:
  MessageContext() = default;
  MessageContext(std::optional<OSCTimeTag> timeTag, const PacketOrigin& origin)
      : timeTag_(timeTag), origin_(&origin) {}

  // The time tag of the innermost bundle around the message; none for a message sent alone.
  std::optional<OSCTimeTag> timeTag() const { return timeTag_; }
  // The sender's address as the transport wrote it; the empty address when it did not say.
  const SenderAddress& sender() const;
  // When the packet arrived, by the transport's word; the clock's epoch when it did not say.
  ReceiveTime arrival() const { return origin_ ? origin_->Arrival : ReceiveTime{}; }
  // Whether reply() has a channel to go through.
  bool canReply() const { return origin_ != nullptr && origin_->Replies != nullptr; }

  // Sends `packet` back to the sender through the transport that received the message; the
  // transport's error, or "no way to reply" (ErrorCode::ReplyUnavailable) without a channel.
  Status reply(std::span<const std::uint8_t> packet) const;

 private:
  std::optional<OSCTimeTag> timeTag_;
  const PacketOrigin* origin_ = nullptr;
};

}  // namespace tessera
