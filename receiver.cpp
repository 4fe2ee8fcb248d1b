/*
 * Delivers the messages of received OSC packets to a dispatcher and, when scheduling is on, keeps
 * bundles that are not yet due in a buffer sized beforehand. A bundle is first only counted, by
 * plan, so that a refusal comes before any of its messages is delivered. Then the packet's bytes
 * are copied once, and each held bundle becomes a heap entry that refers into that copy. runDue
 * takes entries off in order of time, and release frees the copy after its last one. plan, walk,
 * hold and holdNested must agree on which bundles are held.
 */
#include "tessera/receiver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "errors.h"

namespace tessera {
namespace {

constexpr SystemReceiverClock kSystemClock;

// The earlier of two held bundles is the one due first, and of those due together, the one that
// came first: std::push_heap keeps the greatest on top, so this is "later than".
bool later(ReceiveTime aDue, std::uint64_t aSequence, ReceiveTime bDue, std::uint64_t bSequence) {
  return aDue > bDue || (aDue == bDue && aSequence > bSequence);
}

// Whether a bundle tagged `tag` is due at `now`.
bool isDue(OSCTimeTag tag, ReceiveTime now) {
  const std::optional<ReceiveTime> due = dueTimeOf(tag);
  return !due || *due <= now;
}

}  // namespace

std::optional<ReceiveTime> dueTimeOf(OSCTimeTag tag) {
  if (tag == kImmediately) return std::nullopt;
  using Period = ReceiveTime::duration::period;
  static_assert(Period::num == 1, "the clock counts whole fractions of a second");
  // The whole seconds convert exactly; the fraction, in 2^-32 seconds, rounds up to a tick.
  const ReceiveTime seconds =
      timeTagToTimePoint(OSCTimeTag{tag.Value & ~std::uint64_t{0xffff'ffff}});
  const std::uint64_t fraction = tag.Value & 0xffff'ffffu;
  // Adding 0xffffffff before the shift rounds up, so a bundle never counts as due before its
  // tagged time. With a nanosecond clock, a fraction of 1 gives 1 tick and 0x80000000 gives
  // exactly 500000000.
  const std::uint64_t ticks =
      (fraction * static_cast<std::uint64_t>(Period::den) + 0xffff'ffffu) >> 32;
  return seconds + ReceiveTime::duration{static_cast<ReceiveTime::rep>(ticks)};
}

const ReceiverClock& Receiver::systemClock() { return kSystemClock; }

// Only the addresses are kept, so the dispatcher and the clock must outlive the receiver.
Receiver::Receiver(const Dispatcher& methods, const ReceiverClock& clock)
    : methods_(&methods), clock_(&clock) {}

Status Receiver::schedule(const Schedule& schedule) {
  constexpr std::size_t limit = std::numeric_limits<std::uint32_t>::max();
  const auto invalid = [](const char* what) {
    return detail::errorOf(ErrorCode::ReceiverSetupInvalid, what);
  };
  // Held entries refer to slots and offsets in the present buffers, which are replaced below.
  if (!heap_.empty()) return invalid("bundles are held");
  if (schedule.Packets == 0 || schedule.Bundles == 0 || schedule.Bytes == 0) {
    return invalid("a limit is 0");
  }
  // Slots are numbered with 32-bit integers in the heap entries and in byOffset_.
  if (schedule.Packets > limit || schedule.Bundles > limit) return invalid("a limit is too large");
  if (schedule.MaxAhead.count() < 0 || schedule.LateAllowance.count() < 0) {
    return invalid("a duration is negative");
  }
  try {
    // All the memory is obtained in locals first and then moved in, so running out of it leaves
    // the earlier schedule working. The reserved capacities let receive hold bundles later without
    // allocating.
    std::vector<std::uint8_t> bytes(schedule.Bytes);
    std::vector<HeldPacket> slots(schedule.Packets);
    std::vector<std::uint32_t> byOffset;
    byOffset.reserve(schedule.Packets);
    std::vector<HeldBundle> heap;
    heap.reserve(schedule.Bundles);
    bytes_ = std::move(bytes);
    slots_ = std::move(slots);
    byOffset_ = std::move(byOffset);
    heap_ = std::move(heap);
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
  schedule_ = schedule;
  heldPackets_ = 0;
  return success();
}

Receipt Receiver::receive(std::span<const std::uint8_t> bytes, const SenderAddress& sender,
                          ReceiveTime arrival, ReplyChannel* replies) {
  return receive(bytes, PacketOrigin{sender, arrival, replies});
}

Receipt Receiver::receive(std::span<const std::uint8_t> bytes, const PacketOrigin& origin) {
  ++counts_.Packets;
  const std::optional<OSCPacketView> packet = detail::viewPacketQuietly(bytes);
  if (!packet) {
    ++counts_.Malformed;
    return Receipt::Malformed;
  }
  if (packet->isMessage()) {
    // Bundles whose time has come go out before the newly arrived message.
    if (scheduling()) runDue(clock_->now());
    deliverMessage(packet->message(), std::nullopt, origin);
    return Receipt::Delivered;
  }
  const OSCBundleView bundle = packet->bundle();
  if (!scheduling()) {
    deliverGroup(bundle, origin, ReceiveTime{}, Mode::AtOnce, Placement{});
    return Receipt::Delivered;
  }

  // One reading of the clock serves both the count and the delivery. With a second reading, a
  // bundle could fall due in between, and the slot's pending count would no longer match the
  // entries made. Running what is due first also frees room for this packet.
  const ReceiveTime now = clock_->now();
  runDue(now);
  std::size_t held = 0;
  bool tooFarAhead = false;
  plan(bundle, now, held, tooFarAhead);
  // One bundle too far ahead refuses the whole packet, including parts that are due now.
  if (tooFarAhead) {
    ++counts_.RefusedTooFarAhead;
    return Receipt::TooFarAhead;
  }
  // The bundle views point into the caller's bytes, so offsets are measured from there; they hold
  // equally in the copy, which is made whole.
  Placement placement{bytes.data(), 0};
  if (held > 0) {
    std::size_t offset = 0;
    std::size_t rank = 0;
    const auto free = std::find_if(slots_.begin(), slots_.end(),
                                   [](const HeldPacket& slot) { return slot.Pending == 0; });
    // Everything that can fail is checked here, before the slot, the buffer or the heap is
    // changed. Comparing with the capacity ensures that hold never makes the heap reallocate.
    if (held > heap_.capacity() - heap_.size() || free == slots_.end() ||
        !place(bytes.size(), offset, rank)) {
      ++counts_.RefusedFull;
      return Receipt::Full;
    }
    placement.Slot = static_cast<std::uint32_t>(free - slots_.begin());
    *free = HeldPacket{offset, bytes.size(), held, origin};
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    byOffset_.insert(byOffset_.begin() + static_cast<std::ptrdiff_t>(rank), placement.Slot);
    ++heldPackets_;
  }
  if (isDue(bundle.timeTag(), now)) {
    deliverGroup(bundle, origin, now, Mode::OnReceipt, placement);
  } else {
    hold(bundle, placement);
    holdNested(bundle, placement);
  }
  // Held means that at least one bundle waits; other parts of the packet may already have been
  // delivered.
  return held > 0 ? Receipt::Held : Receipt::Delivered;
}

// Counts what receiving a bundle will hold, exactly as walk, hold and holdNested will: a bundle
// not due is held with every bundle inside it whose tag differs from its enclosing one's; one due
// is delivered, and each bundle inside it planned the same way.
void Receiver::plan(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
                    bool& tooFarAhead) const {
  // For example, a due bundle containing X at +1 s, which itself contains Y at +1 s and Z at +2 s,
  // counts 2: X, with Y running as part of it, and Z.
  if (!isDue(bundle.timeTag(), now)) {
    countHeld(bundle, now, held, tooFarAhead);
    countNested(bundle, now, held, tooFarAhead);
    return;
  }
  for (const OSCPacketView element : bundle) {
    if (element.isBundle()) plan(element.bundle(), now, held, tooFarAhead);
  }
}

void Receiver::countHeld(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
                         bool& tooFarAhead) const {
  ++held;
  const std::optional<ReceiveTime> due = dueTimeOf(bundle.timeTag());
  // A bundle exactly MaxAhead away is still accepted.
  if (due && *due - now > schedule_.MaxAhead) tooFarAhead = true;
}

void Receiver::countNested(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
                           bool& tooFarAhead) const {
  for (const OSCPacketView element : bundle) {
    if (element.isMessage()) continue;
    const OSCBundleView nested = element.bundle();
    if (nested.timeTag() != bundle.timeTag()) countHeld(nested, now, held, tooFarAhead);
    countNested(nested, now, held, tooFarAhead);
  }
}

std::optional<ReceiveTime> Receiver::nextDeadline() const {
  if (heap_.empty()) return std::nullopt;
  return heap_.front().Due;
}

std::size_t Receiver::runDue(ReceiveTime now) {
  const auto heapOrder = [](const HeldBundle& a, const HeldBundle& b) {
    return later(a.Due, a.Sequence, b.Due, b.Sequence);
  };
  std::size_t delivered = 0;
  while (!heap_.empty() && heap_.front().Due <= now) {
    std::pop_heap(heap_.begin(), heap_.end(), heapOrder);
    // Copied, because pop_back destroys the entry.
    const HeldBundle due = heap_.back();
    heap_.pop_back();
    const HeldPacket& slot = slots_[due.Slot];
    const std::span<const std::uint8_t> bytes{bytes_.data() + slot.Offset + due.Offset, due.Size};
    // It was checked on receipt, as part of its packet, so it is one valid bundle.
    if (const std::optional<OSCPacketView> bundle = detail::viewPacketQuietly(bytes)) {
      deliverGroup(bundle->bundle(), slot.Origin, now, Mode::WhenDue,
                   Placement{bytes_.data() + slot.Offset, due.Slot});
    }
    // Released only after delivery, since the messages are read straight from the buffer and a
    // freed range may be overwritten by the next packet.
    release(due.Slot);
    ++delivered;
  }
  return delivered;
}

// A bundle and those of the same tag inside it run together; it is late when its time has
// passed by more than the allowance.
void Receiver::deliverGroup(const OSCBundleView& bundle, const PacketOrigin& origin,
                            ReceiveTime now, Mode mode, const Placement& placement) {
  const OSCTimeTag tag = bundle.timeTag();
  bool dropped = false;
  // In AtOnce mode no clock was read and `now` is a placeholder, so lateness has no meaning.
  if (mode != Mode::AtOnce) {
    const std::optional<ReceiveTime> due = dueTimeOf(tag);
    if (due && now - *due > schedule_.LateAllowance) {
      dropped = schedule_.Late == LatePolicy::Drop;
      // Counted once for the group, not per message. With an allowance of 10 ms, a group 10 ms
      // late runs uncounted and one 11 ms late is counted.
      ++(dropped ? counts_.LateDropped : counts_.LateRun);
    }
  }
  walk(bundle, tag, dropped, origin, now, mode, placement);
}

void Receiver::walk(const OSCBundleView& bundle, OSCTimeTag groupTag, bool dropped,
                    const PacketOrigin& origin, ReceiveTime now, Mode mode,
                    const Placement& placement) {
  for (const OSCPacketView element : bundle) {
    if (element.isMessage()) {
      // A dropped group skips only its messages. The walk goes on, because nested bundles with
      // other tags have their own times and may already be counted as pending.
      if (!dropped) deliverMessage(element.message(), bundle.timeTag(), origin);
      continue;
    }
    const OSCBundleView nested = element.bundle();
    if (nested.timeTag() == groupTag || mode == Mode::AtOnce) {
      walk(nested, groupTag, dropped, origin, now, mode, placement);
    } else if (mode == Mode::OnReceipt) {
      if (isDue(nested.timeTag(), now)) {
        deliverGroup(nested, origin, now, mode, placement);
      } else {
        hold(nested, placement);
        holdNested(nested, placement);
      }
    }
    // Mode::WhenDue: a bundle of another tag is held on its own.
  }
}

// Needs a free place in the heap, which receive has checked. The sequence number keeps bundles due
// at the same time in the order they were held, an enclosing one before those inside it.
void Receiver::hold(const OSCBundleView& bundle, const Placement& placement) {
  const auto heapOrder = [](const HeldBundle& a, const HeldBundle& b) {
    return later(a.Due, a.Sequence, b.Due, b.Sequence);
  };
  const std::span<const std::uint8_t> bytes = bundle.bytes();
  // A held bundle has a time (one tagged kImmediately is always due, never held).
  heap_.push_back(HeldBundle{
      dueTimeOf(bundle.timeTag()).value_or(ReceiveTime::min()), sequence_++, placement.Slot,
      static_cast<std::size_t>(bytes.data() - placement.Start), bytes.size()});
  std::push_heap(heap_.begin(), heap_.end(), heapOrder);
  ++counts_.Held;
}

void Receiver::holdNested(const OSCBundleView& bundle, const Placement& placement) {
  for (const OSCPacketView element : bundle) {
    if (element.isMessage()) continue;
    const OSCBundleView nested = element.bundle();
    // The comparison is with the directly enclosing bundle, as walk stops at each change of tag:
    // in A at 1 s holding B at 2 s holding C at 1 s, both B and C get entries.
    if (nested.timeTag() != bundle.timeTag()) hold(nested, placement);
    holdNested(nested, placement);
  }
}

void Receiver::deliverMessage(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag,
                              const PacketOrigin& origin) {
  const Delivery delivery = methods_->deliver(message, MessageContext{timeTag, origin});
  ++counts_.Messages;
  counts_.Unhandled += delivery.Unhandled ? 1 : 0;
  counts_.TypeMismatches += delivery.Mismatched;
  counts_.BadPatterns += delivery.BadPattern ? 1 : 0;
}

// First fit among the gaps between the packets held, in the order of their bytes.
bool Receiver::place(std::size_t size, std::size_t& offset, std::size_t& rank) const {
  // With packets at 0 to 100 and 140 to 200 in a buffer of 256, a size of 40 gets offset 100 and
  // rank 1, 50 gets offset 200 and rank 2, and 60 fails. The rank is where the slot must be
  // inserted to keep byOffset_ sorted, which the subtraction of unsigned offsets relies on.
  std::size_t gapStart = 0;
  for (std::size_t i = 0; i < byOffset_.size(); ++i) {
    const HeldPacket& slot = slots_[byOffset_[i]];
    if (slot.Offset - gapStart >= size) {
      offset = gapStart;
      rank = i;
      return true;
    }
    gapStart = slot.Offset + slot.Size;
  }
  if (bytes_.size() - gapStart < size) return false;
  offset = gapStart;
  rank = byOffset_.size();
  return true;
}

// Called once for each heap entry taken off. At zero pending the slot and its bytes become free
// together, and erase keeps the remaining slots in offset order.
void Receiver::release(std::uint32_t slot) {
  if (--slots_[slot].Pending != 0) return;
  byOffset_.erase(std::find(byOffset_.begin(), byOffset_.end(), slot));
  --heldPackets_;
}

}  // namespace tessera
