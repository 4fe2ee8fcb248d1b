/*
 * Keeps a sender's address bytes in fixed storage, and lets a message's context name its sender
 * and send a packet back through its origin.
 */
#include "tessera/context.h"

#include <algorithm>

#include "errors.h"

namespace tessera {
namespace {

constexpr SenderAddress kUnknownSender{};

}  // namespace

Result<SenderAddress> SenderAddress::of(std::span<const std::uint8_t> bytes) {
  // The cast to one byte below needs a capacity of at most 255; 128 bytes still fit, 129 are
  // refused.
  static_assert(kCapacity == 128 && kCapacity <= 255, "the message states the bound");
  if (bytes.size() > kCapacity) return detail::errorOf(ErrorCode::SenderAddressTooLong);
  SenderAddress address;
  std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
  address.size_ = static_cast<std::uint8_t>(bytes.size());
  return address;
}

bool SenderAddress::operator==(const SenderAddress& other) const {
  const std::span<const std::uint8_t> mine = bytes();
  const std::span<const std::uint8_t> theirs = other.bytes();
  // Both ends are given, so addresses of different lengths are unequal.
  return std::equal(mine.begin(), mine.end(), theirs.begin(), theirs.end());
}

const SenderAddress& MessageContext::sender() const {
  // The fallback has static storage, so a reference to it stays valid.
  return origin_ ? origin_->Sender : kUnknownSender;
}

Status MessageContext::reply(std::span<const std::uint8_t> packet) const {
  if (!canReply()) return detail::errorOf(ErrorCode::ReplyUnavailable);
  return origin_->Replies->reply(origin_->Sender, packet);
}

}  // namespace tessera
