// Receiving packets: bytes in, with where they came from, and every message delivered through a
// Dispatcher, at once or at its bundle's time.
//
//   tessera::Dispatcher methods;
//   methods.addMethod("/synth/1/note", [](std::int32_t key, float velocity) { play(key, velocity);
//   }); tessera::Receiver receiver(methods); receiver.receive(datagram, {sender, arrival,
//   &socketReplies});
//
// Delivery is immediate by default: every message of the packet, at once, each with the time tag
// of the innermost bundle around it (as Dispatcher::dispatch does). With a schedule (schedule()),
// a bundle whose time tag is still to come by the receiver's clock is held instead, and
// delivered by runDue(now) once now is at or past its time tag; never before it. The rules:
//   - A bundle tagged kImmediately, or with a time that has come, and a message sent alone, are
//     delivered at once (after any held bundle already due, so that time order holds).
//   - Held bundles due at the same time run in the order they arrived; the messages of one bundle
//     run together, in order, at its time. A nested bundle whose time tag equals its enclosing
//     bundle's runs with it, in place; one with a later tag is held on its own, to its own time.
//   - What is held is copied into room reserved by schedule(): at most Schedule::Packets packets,
//     Schedule::Bundles bundles and Schedule::Bytes bytes. A packet that does not fit is refused
//     whole and counted (Receipt::Full); what is already held stays.
//   - A bundle due more than Schedule::MaxAhead after now is refused with its packet, and
//     counted (Receipt::TooFarAhead): a sender whose clock runs ahead cannot fill the room.
//   - A bundle delivered more than Schedule::LateAllowance after its time (one whose time had
//     passed on arrival, or one held while the loop did not run) runs at once and is counted as
//     late by default; with LatePolicy::Drop its messages are dropped and counted instead.
// Nothing allocates after schedule(), throws, or ends the program, whatever a packet holds (the
// handlers aside): a packet that is not valid OSC is refused and counted, an address that is no
// pattern goes to the fallback.
//
// Any loop can drive it: nextDeadline() says when the next held bundle is due, runDue(now)
// delivers every one due by `now`. The clock (ReceiverClock) is the caller's to replace; the
// receiver reads it in receive() only, to know what is due and what is late.
//
// One thread at a time calls a receiver, and a handler must not call the receiver that is
// calling it; ring.h hands packets from a network thread to the thread that calls it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tessera/context.h"
#include "tessera/decode.h"
#include "tessera/dispatch.h"
#include "tessera/export.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

// The receiver's clock: the wall-clock time that time tags are compared with.
class ReceiverClock {
 public:
  virtual ReceiveTime now() const = 0;

 protected:
  ~ReceiverClock() = default;
};

// std::chrono::system_clock.
class SystemReceiverClock final : public ReceiverClock {
 public:
  ReceiveTime now() const override { return std::chrono::system_clock::now(); }
};

// The earliest time by the receiver's clock at which a bundle tagged `tag` is due: the tag's time
// rounded up to the clock's resolution, so that a bundle delivered at it is never early. None for
// kImmediately.
TESSERA_API std::optional<ReceiveTime> dueTimeOf(OSCTimeTag tag);

// What happens to a bundle whose time has passed by more than the allowance.
enum class LatePolicy : std::uint8_t {
  RunAtOnce,  // delivered, and counted in ReceiverCounts::LateRun
  Drop,       // not delivered, and counted in ReceiverCounts::LateDropped
};

// The room and the rules of a receiver that holds bundles until their time.
struct Schedule {
  std::size_t Packets = 64;     // packets held at once
  std::size_t Bundles = 256;    // bundles held at once (a packet may hold several)
  std::size_t Bytes = 1 << 16;  // bytes of held packets at once
  std::chrono::nanoseconds MaxAhead = std::chrono::seconds(60);
  LatePolicy Late = LatePolicy::RunAtOnce;
  std::chrono::nanoseconds LateAllowance{0};
};

// What receive() did with a packet.
enum class Receipt : std::uint8_t {
  Delivered,    // every message delivered at once (or dropped as late)
  Held,         // one bundle or more held for later; any that was due, delivered
  Malformed,    // not one valid OSC packet: nothing delivered
  Full,         // no room to hold it: nothing delivered
  TooFarAhead,  // a bundle due beyond Schedule::MaxAhead: nothing delivered
};

// Everything counted since the receiver was made.
struct ReceiverCounts {
  std::uint64_t Packets = 0;             // given to receive()
  std::uint64_t Malformed = 0;           // refused: not one valid OSC packet
  std::uint64_t RefusedFull = 0;         // refused: no room to hold them
  std::uint64_t RefusedTooFarAhead = 0;  // refused: a bundle due beyond MaxAhead
  std::uint64_t Held = 0;                // bundles held for later
  std::uint64_t LateRun = 0;             // bundles delivered later than the allowance
  std::uint64_t LateDropped = 0;         // bundles dropped for that (LatePolicy::Drop)
  std::uint64_t Messages = 0;            // messages delivered to the dispatcher
  std::uint64_t Unhandled = 0;           // of those, the ones no handler took (the fallback's)
  std::uint64_t TypeMismatches = 0;      // typed methods that refused a message's arguments
  std::uint64_t BadPatterns = 0;         // messages whose address is no pattern

  bool operator==(const ReceiverCounts&) const = default;
};

class TESSERA_API Receiver {
 public:
  // Delivers through `methods` and reads `clock`; both must outlive the receiver, and methods
  // are not to be added while it delivers. Immediate until schedule() is called.
  explicit Receiver(const Dispatcher& methods, const ReceiverClock& clock = systemClock());

  // Reserves the room of `schedule` and holds bundles from now on; the one step that allocates.
  // Fails with "out of memory", or "receiver schedule: ..." when a limit is 0 or past 2^32 - 1;
  // a receiver that already holds bundles keeps its schedule.
  Status schedule(const Schedule& schedule);

  // Takes one packet: its bytes (copied where held, so the caller may reuse them at once) and
  // where it came from (the context that every handler of its messages gets).
  Receipt receive(std::span<const std::uint8_t> bytes, const PacketOrigin& origin);
  Receipt receive(std::span<const std::uint8_t> bytes, const SenderAddress& sender,
                  ReceiveTime arrival, ReplyChannel* replies = nullptr);

  // When the next held bundle is due; none when nothing is held.
  std::optional<ReceiveTime> nextDeadline() const;
  // Delivers every held bundle due by `now`, earliest first; how many.
  std::size_t runDue(ReceiveTime now);
  // runDue with the clock's now.
  std::size_t runDue() { return runDue(clock_->now()); }

  // How many bundles, and packets, are held.
  std::size_t heldBundles() const { return heap_.size(); }
  std::size_t heldPackets() const { return heldPackets_; }

  const ReceiverCounts& counts() const { return counts_; }
  const ReceiverClock& clock() const { return *clock_; }

  static const ReceiverClock& systemClock();

 private:
  // A packet copied into the room, kept while any of its bundles is held.
  struct HeldPacket {
    std::size_t Offset = 0;
    std::size_t Size = 0;
    std::size_t Pending = 0;  // its bundles still held; 0 for a free slot
    PacketOrigin Origin;
  };
  // A bundle held: where it lies in its packet, and when it is due.
  struct HeldBundle {
    ReceiveTime Due;
    std::uint64_t Sequence = 0;
    std::uint32_t Slot = 0;
    std::size_t Offset = 0;
    std::size_t Size = 0;
  };
  // How a bundle's messages are delivered.
  enum class Mode : std::uint8_t {
    AtOnce,     // every message now, nested bundles too, whatever their tags
    OnReceipt,  // the bundles due now, each checked for lateness; the others held
    WhenDue,    // a held bundle: its own messages, nested bundles of other tags being held
  };
  // Where the packet being received lies, and the slot it was copied into.
  struct Placement {
    const std::uint8_t* Start = nullptr;
    std::uint32_t Slot = 0;
  };

  bool scheduling() const { return !slots_.empty(); }
  void plan(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
            bool& tooFarAhead) const;
  void countHeld(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
                 bool& tooFarAhead) const;
  void countNested(const OSCBundleView& bundle, ReceiveTime now, std::size_t& held,
                   bool& tooFarAhead) const;
  void deliverGroup(const OSCBundleView& bundle, const PacketOrigin& origin, ReceiveTime now,
                    Mode mode, const Placement& placement);
  void walk(const OSCBundleView& bundle, OSCTimeTag groupTag, bool dropped,
            const PacketOrigin& origin, ReceiveTime now, Mode mode, const Placement& placement);
  void hold(const OSCBundleView& bundle, const Placement& placement);
  void holdNested(const OSCBundleView& bundle, const Placement& placement);
  void deliverMessage(const OSCMessageView& message, std::optional<OSCTimeTag> timeTag,
                      const PacketOrigin& origin);
  bool place(std::size_t size, std::size_t& offset, std::size_t& rank) const;
  void release(std::uint32_t slot);

  const Dispatcher* methods_;
  const ReceiverClock* clock_;
  Schedule schedule_;
  ReceiverCounts counts_;

  // The room of a schedule, reserved once.
  std::vector<std::uint8_t> bytes_;
  std::vector<HeldPacket> slots_;
  std::vector<std::uint32_t> byOffset_;  // the slots in use, in the order of their bytes
  std::vector<HeldBundle> heap_;         // a min-heap by (due, sequence)
  std::size_t heldPackets_ = 0;
  std::uint64_t sequence_ = 0;
};

}  // namespace tessera
