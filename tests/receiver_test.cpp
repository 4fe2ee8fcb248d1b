/*
 * Checks how a receiver turns OSC packets into handler calls: at once, or held until a bundle's
 * time tag falls due. Most tests build a fixture whose clock stands still until it is set, switch
 * holding on with schedule(), pass in encoded packets, and then call runDue() with an explicit
 * time. The registered handler logs the number and time tag of each message, so a test compares
 * the log for order as well as content. Receipts and counters show what became of packets that
 * were held, refused or dropped. The last two tests compare the allocation count before and after
 * repeated traffic, so all their packets are built beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "allocation_hooks.h"
#include "tessera/context.h"
#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/ring.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that moves only when the test says.
class FakeClock final : public ReceiverClock {
 public:
  explicit FakeClock(ReceiveTime start) : now_(start) {}
  ReceiveTime now() const override { return now_; }
  void set(ReceiveTime now) { now_ = now; }

 private:
  ReceiveTime now_;
};

// The clock's resolution: a nanosecond with libstdc++, a microsecond with libc++.
constexpr ReceiveTime::duration kTick{1};

// 2027-01-03 09:00:00 UTC as a time tag of whole seconds, whose time converts exactly.
constexpr std::uint64_t kStartSeconds = 0xeee4'8c90ull;
// A time tag has its seconds in the upper 32 bits and the fraction in the lower 32. Adding 1 to
// Value therefore moves the tag by 2^-32 s, about 0.23 ns, which the rounding tests rely on.
constexpr OSCTimeTag kStartTag{kStartSeconds << 32};

ReceiveTime startTime() { return timeTagToTimePoint(kStartTag); }

// The tag `offset` after the start, rounded up to 2^-32 seconds; its due time is the start plus
// the offset, or a tick more where the tag lies between two ticks.
OSCTimeTag tagAt(ReceiveTime::duration offset) { return timePointToTimeTag(startTime() + offset); }

// Must not be given kImmediately: that tag has no due time, and value() on the empty optional
// would throw.
ReceiveTime dueOf(OSCTimeTag tag) { return dueTimeOf(tag).value(); }

// A call of the method: the number the message carries and the time tag it came with.
struct Call {
  std::int32_t Id;
  // Empty for a message sent outside a bundle. Inside nested bundles it is the tag of the
  // innermost one.
  std::optional<OSCTimeTag> TimeTag;
  bool operator==(const Call&) const = default;
};

// googletest finds this when an expectation fails and prints a call as "3@none" or with the raw
// tag value, instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const Call& call) {
  out << call.Id << "@";
  if (call.TimeTag) return out << call.TimeTag->Value;
  return out << "none";
}

// "/note" with one int32, logged; the log is reserved up front, so that a call allocates nothing.
class Fixture {
 public:
  // Members are initialized in declaration order, so clock and methods must stay declared above
  // receiver, which is built from both. The handler captures this, so a fixture must stay at the
  // address where it was built.
  Fixture() : clock(startTime()), receiver(methods, clock) {
    calls.reserve(256);
    EXPECT_TRUE(
        methods
            .addMethod("/note",
                       [this](const OSCMessageView& message, const MessageContext& context) {
                         // Reads the first argument without looking whether there is one, which
                         // holds because note() always sends exactly one int32.
                         calls.push_back(Call{(*message.begin()).int32(), context.timeTag()});
                       })
            .ok());
  }

  Receipt receive(const Bytes& bytes) { return receiver.receive(bytes, PacketOrigin{}); }

  // Moves the clock and nothing else. Held bundles that become due this way wait for the next
  // receive() or runDue().
  void at(ReceiveTime::duration offset) { clock.set(startTime() + offset); }

  // Hands over the log together with its reserved storage, leaving a vector without capacity. The
  // next logged call then allocates, so a test that counts allocations must not call this before
  // its final count.
  std::vector<Call> taken() { return std::exchange(calls, {}); }

  FakeClock clock;
  Dispatcher methods;
  Receiver receiver;
  std::vector<Call> calls;
};

OSCMessage note(std::int32_t id) { return OSCMessage{"/note", {{id, "i"}}}; }

Bytes bytesOf(const OSCBundle& bundle) { return bundle.ToBytes().value(); }
Bytes bytesOf(const OSCMessage& message) { return message.ToBytes().value(); }

Bytes bundle(OSCTimeTag tag, std::vector<OSCBundleElement> elements) {
  return bytesOf(OSCBundle{tag, std::move(elements)});
}

// Fields other than these two keep the values of a fresh ReceiverCounts, so an expected (2, 3)
// also stands for no refusals or late bundles.
ReceiverCounts countsOf(std::uint64_t packets, std::uint64_t messages) {
  ReceiverCounts counts;
  counts.Packets = packets;
  counts.Messages = messages;
  return counts;
}

// schedule() is not called here, so even bundles 10 s and 20 s ahead run on receipt. The nested
// message reports the inner tag, not the outer one.
TEST(Receiver, DeliversEveryMessageAtOnceByDefaultWithItsTimeTag) {
  Fixture f;
  const OSCTimeTag later = tagAt(seconds(10));
  EXPECT_EQ(f.receive(bytesOf(note(1))), Receipt::Delivered);
  EXPECT_EQ(f.receive(bundle(later, {note(2), OSCBundle{tagAt(seconds(20)), {note(3)}}})),
            Receipt::Delivered);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, std::nullopt}, {2, later}, {3, tagAt(seconds(20))}}));
  EXPECT_EQ(f.receiver.nextDeadline(), std::nullopt);
  EXPECT_EQ(f.receiver.counts(), countsOf(2, 3));
}

TEST(Receiver, HoldsAFutureBundleAndDeliversItAtItsTimeNeverBefore) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  // One 2^-32 s past the start: due at the clock's next tick.
  const OSCTimeTag tag{kStartTag.Value + 1};
  EXPECT_EQ(f.receive(bundle(tag, {note(1), note(2)})), Receipt::Held);
  EXPECT_EQ(f.taken(), std::vector<Call>{});
  EXPECT_EQ(f.receiver.nextDeadline(), startTime() + kTick);
  // runDue() goes by the time it is passed, not by the clock, which stays at the start throughout
  // this test. It returns the number of bundles run, so the two messages of the one bundle give 1
  // below.
  EXPECT_EQ(f.receiver.runDue(startTime()), 0u);
  EXPECT_EQ(f.taken(), std::vector<Call>{});
  EXPECT_EQ(f.receiver.runDue(startTime() + kTick), 1u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, tag}, {2, tag}}));
  EXPECT_EQ(f.receiver.nextDeadline(), std::nullopt);
  EXPECT_EQ(f.receiver.heldPackets(), 0u);
}

// Rounding up is what keeps a bundle from running before its tag. Rounding down would make a tag
// 2^-32 s past the start due at the start itself.
TEST(Receiver, TheDueTimeOfATagIsRoundedUpToTheClock) {
  EXPECT_EQ(dueTimeOf(kImmediately), std::nullopt);
  EXPECT_EQ(dueTimeOf(kStartTag), startTime());
  EXPECT_EQ(dueTimeOf(OSCTimeTag{kStartTag.Value + 1}), startTime() + kTick);
  // Half a second is 2^31 fractions, exactly 500,000,000 ns.
  EXPECT_EQ(dueTimeOf(OSCTimeTag{kStartTag.Value + 0x8000'0000u}), startTime() + milliseconds(500));
  EXPECT_EQ(dueTimeOf(OSCTimeTag{kStartTag.Value + 0x8000'0001u}),
            startTime() + milliseconds(500) + kTick);
  // The last fraction of the second rounds up to the next whole second.
  EXPECT_EQ(dueTimeOf(OSCTimeTag{kStartTag.Value + 0xffff'ffffu}), startTime() + seconds(1));
}

TEST(Receiver, RunsDueBundlesEarliestFirstAndEqualOnesInArrivalOrder) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  const OSCTimeTag t30 = tagAt(milliseconds(30));
  const OSCTimeTag t10 = tagAt(milliseconds(10));
  const OSCTimeTag t20 = tagAt(milliseconds(20));
  // The ids follow arrival, and the tags are deliberately out of order. At 15 ms the three bundles
  // tagged 10 ms run as 2, 4, 6; by 1 s the rest run as 3, then 1 and 5, which share a tag and
  // keep their arrival order.
  for (const auto& [tag, id] : std::vector<std::pair<OSCTimeTag, std::int32_t>>{
           {t30, 1}, {t10, 2}, {t20, 3}, {t10, 4}, {t30, 5}, {t10, 6}}) {
    ASSERT_EQ(f.receive(bundle(tag, {note(id)})), Receipt::Held);
  }
  EXPECT_EQ(f.receiver.heldBundles(), 6u);
  EXPECT_EQ(f.receiver.nextDeadline(), dueOf(t10));
  EXPECT_EQ(f.receiver.runDue(startTime() + milliseconds(15)), 3u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{2, t10}, {4, t10}, {6, t10}}));
  EXPECT_EQ(f.receiver.runDue(startTime() + seconds(1)), 3u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{3, t20}, {1, t30}, {5, t30}}));
}

TEST(Receiver, RunsTheMessagesOfABundleTogetherAndANestedLaterBundleAtItsOwnTime) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  const OSCTimeTag t10 = tagAt(milliseconds(10));
  const OSCTimeTag t20 = tagAt(milliseconds(20));
  const OSCTimeTag t30 = tagAt(milliseconds(30));
  // One packet: a bundle at 10 ms holding, in order, a message, a bundle at 30 ms (holding one at
  // 30 ms and one at 30 ms inside it), a bundle at 10 ms, another message; and one at 20 ms.
  ASSERT_EQ(f.receive(bundle(t10, {note(1), OSCBundle{t30, {note(2), OSCBundle{t30, {note(3)}}}},
                                   OSCBundle{t10, {note(4)}}, note(5)})),
            Receipt::Held);
  ASSERT_EQ(f.receive(bundle(t20, {note(6)})), Receipt::Held);
  // A nested bundle with the same tag as its parent counts as part of it. The first packet thus
  // gives two held bundles, one at 10 ms and one at 30 ms, and the second packet adds the one at
  // 20 ms.
  EXPECT_EQ(f.receiver.heldBundles(), 3u);
  EXPECT_EQ(f.receiver.runDue(startTime() + milliseconds(25)), 2u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, t10}, {4, t10}, {5, t10}, {6, t20}}));
  // The first packet stays held although its 10 ms part has run, because its 30 ms part still
  // needs the bytes.
  EXPECT_EQ(f.receiver.heldPackets(), 1u);
  // The tag for 30 ms is rounded up to 2^-32 s, so it may fall due one tick after 30 ms. Asking
  // dueOf() avoids running a tick too early.
  EXPECT_EQ(f.receiver.runDue(dueOf(t30)), 1u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{2, t30}, {3, t30}}));
  EXPECT_EQ(f.receiver.heldPackets(), 0u);
}

TEST(Receiver, ANestedBundleDueOnReceiptRunsInPlaceAndALaterOneIsHeld) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  f.at(milliseconds(50));
  const OSCTimeTag t40 = tagAt(milliseconds(40));
  const OSCTimeTag t90 = tagAt(milliseconds(90));
  // The receipt is Held as soon as one part of the packet waits, even though messages 1, 3 and 4
  // have already run. With the clock at 50 ms, the bundle at 40 ms runs in its place between its
  // neighbours and the one at 90 ms is left out.
  ASSERT_EQ(f.receive(bundle(kImmediately, {note(1), OSCBundle{t90, {note(2)}},
                                            OSCBundle{t40, {note(3)}}, note(4)})),
            Receipt::Held);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, kImmediately}, {3, t40}, {4, kImmediately}}));
  EXPECT_EQ(f.receiver.runDue(dueOf(t90)), 1u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{2, t90}}));
}

TEST(Receiver, AMessageOrABundleDueOnArrivalRunsAfterTheHeldOnesAlreadyDue) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  ASSERT_EQ(f.receive(bundle(tagAt(milliseconds(10)), {note(1)})), Receipt::Held);
  // The clock passes the due time without a runDue(), so it is receive() itself that must run the
  // held bundle before the new message. Otherwise 2 would overtake 1.
  f.clock.set(dueOf(tagAt(milliseconds(10))));
  EXPECT_EQ(f.receive(bytesOf(note(2))), Receipt::Delivered);
  EXPECT_EQ(f.receive(bundle(kImmediately, {note(3)})), Receipt::Delivered);
  EXPECT_EQ(f.taken(), (std::vector<Call>{
                           {1, tagAt(milliseconds(10))}, {2, std::nullopt}, {3, kImmediately}}));
}

TEST(Receiver, RunsALateBundleAtOnceAndCountsItByDefault) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  f.at(seconds(1));
  // 1 ms late at a clock of 1 s, so it runs and raises LateRun. The next bundle is due exactly at
  // 1 s and does not.
  EXPECT_EQ(f.receive(bundle(tagAt(milliseconds(999)), {note(1)})), Receipt::Delivered);
  EXPECT_EQ(f.receive(bundle(tagAt(seconds(1)), {note(2)})), Receipt::Delivered);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, tagAt(milliseconds(999))}, {2, tagAt(seconds(1))}}));
  EXPECT_EQ(f.receiver.counts().LateRun, 1u);  // exactly on time is not late
  EXPECT_EQ(f.receiver.counts().LateDropped, 0u);
}

TEST(Receiver, DropsAndCountsBundlesLaterThanTheAllowanceWhenAsked) {
  Fixture f;
  ASSERT_TRUE(
      f.receiver.schedule({.Late = LatePolicy::Drop, .LateAllowance = milliseconds(5)}).ok());
  f.at(seconds(1));
  // At most 5 ms late, which the allowance still covers; it runs and is not counted in LateRun.
  // The next one is about 6 ms late and is dropped, yet its receipt is also Delivered, so the
  // counter is what tells the two apart.
  EXPECT_EQ(f.receive(bundle(tagAt(milliseconds(995)), {note(1)})), Receipt::Delivered);
  EXPECT_EQ(f.receive(bundle(tagAt(milliseconds(994)), {note(2)})), Receipt::Delivered);
  // A held bundle whose loop ran too late is dropped too; a nested one of another tag is judged
  // on its own.
  ASSERT_EQ(
      f.receive(bundle(tagAt(seconds(2)), {note(3), OSCBundle{tagAt(seconds(3)), {note(4)}}})),
      Receipt::Held);
  // The result includes the dropped bundle: the one for 2 s is 1 s late and dropped, the nested
  // one for 3 s is on time and runs.
  EXPECT_EQ(f.receiver.runDue(startTime() + seconds(3)), 2u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{1, tagAt(milliseconds(995))}, {4, tagAt(seconds(3))}}));
  EXPECT_EQ(f.receiver.counts().LateDropped, 2u);
  EXPECT_EQ(f.receiver.counts().LateRun, 0u);
  EXPECT_EQ(f.receiver.counts().Messages, 2u);
}

TEST(Receiver, RefusesAndCountsAPacketWithABundleTooFarAhead) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({.MaxAhead = seconds(2)}).ok());
  // The limit is inclusive: exactly 2 s ahead is held, and one tick more is refused below.
  EXPECT_EQ(f.receive(bundle(tagAt(seconds(2)), {note(1)})), Receipt::Held);
  // Refused whole, even the part that is due now.
  EXPECT_EQ(
      f.receive(bundle(kImmediately, {note(2), OSCBundle{tagAt(seconds(2) + kTick), {note(3)}}})),
      Receipt::TooFarAhead);
  EXPECT_EQ(f.taken(), std::vector<Call>{});
  EXPECT_EQ(f.receiver.counts().RefusedTooFarAhead, 1u);
  EXPECT_EQ(f.receiver.heldBundles(), 1u);
}

// Each room of the schedule, filled: the newest packet is refused, what is held stays.
TEST(Receiver, RefusesAndCountsTheNewestPacketWhenItsRoomIsFull) {
  const Bytes small = bundle(tagAt(seconds(1)), {note(1)});
  // The outer bundle has no message of its own but still takes a place, so this packet needs two
  // bundles. Two such packets would need four, one more than the three allowed in the "bundles"
  // case.
  const Bytes nested = bundle(tagAt(seconds(1)), {OSCBundle{tagAt(seconds(2)), {note(2)}}});
  struct Case {
    const char* Name;
    Schedule Room;
    std::vector<Bytes> Fits;
    Bytes Refused;
  };
  // Each case leaves the other limits wide enough that the named one decides. The last case has a
  // room one byte smaller than the packet, so it is refused even though nothing is held.
  const std::vector<Case> cases{
      {"packets", {.Packets = 2}, {small, small}, small},
      {"bundles", {.Packets = 4, .Bundles = 3}, {nested}, nested},
      {"bytes", {.Packets = 4, .Bytes = 2 * small.size()}, {small, small}, small},
      {"bytes of one packet", {.Bytes = small.size() - 1}, {}, small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Fixture f;
    ASSERT_TRUE(f.receiver.schedule(c.Room).ok());
    for (const Bytes& fits : c.Fits) EXPECT_EQ(f.receive(fits), Receipt::Held);
    EXPECT_EQ(f.receive(c.Refused), Receipt::Full);
    EXPECT_EQ(f.receiver.counts().RefusedFull, 1u);
    // By 2 s everything held is due, so the number run must equal the number counted as held. The
    // refused packet may appear in neither.
    EXPECT_EQ(f.receiver.runDue(startTime() + seconds(2)), f.receiver.counts().Held);
    EXPECT_EQ(f.taken().size(), c.Fits.size());
  }
}

// Held packets leave gaps of all sizes as they go; a new one goes to the first gap it fits.
TEST(Receiver, ReusesTheRoomOfPacketsDeliveredInAnyOrder) {
  Fixture f;
  const std::size_t size = bundle(tagAt(seconds(1)), {note(1)}).size();
  // Room for exactly three packets of this size, so a fourth can be held only in bytes that an
  // earlier one gave back.
  ASSERT_TRUE(f.receiver.schedule({.Packets = 3, .Bytes = 3 * size}).ok());
  ASSERT_EQ(f.receive(bundle(tagAt(seconds(3)), {note(1)})), Receipt::Held);
  ASSERT_EQ(f.receive(bundle(tagAt(seconds(1)), {note(2)})), Receipt::Held);
  ASSERT_EQ(f.receive(bundle(tagAt(seconds(2)), {note(3)})), Receipt::Held);
  // Runs the packet that arrived second and frees its room while the first and third are still
  // held. Packet 4 then takes that room, and packet 5 finds none.
  EXPECT_EQ(f.receiver.runDue(startTime() + seconds(1)), 1u);
  ASSERT_EQ(f.receive(bundle(tagAt(seconds(4)), {note(4)})), Receipt::Held);
  EXPECT_EQ(f.receive(bundle(tagAt(seconds(4)), {note(5)})), Receipt::Full);
  EXPECT_EQ(f.receiver.runDue(startTime() + seconds(4)), 3u);
  EXPECT_EQ(f.taken(), (std::vector<Call>{{2, tagAt(seconds(1))},
                                          {3, tagAt(seconds(2))},
                                          {1, tagAt(seconds(3))},
                                          {4, tagAt(seconds(4))}}));
}

TEST(Receiver, RefusesAndCountsBytesThatAreNotOnePacket) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  const Bytes valid = bytesOf(note(1));
  // In turn: nothing at all, a length that is not a multiple of four, a message whose int32
  // argument is cut off, and a bundle header without its time tag.
  for (const Bytes& bytes : {Bytes{}, Bytes{'/', 'a'}, Bytes(valid.begin(), valid.end() - 4),
                             Bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0}}) {
    EXPECT_EQ(f.receive(bytes), Receipt::Malformed);
  }
  EXPECT_EQ(f.receiver.counts().Malformed, 4u);
  EXPECT_EQ(f.taken(), std::vector<Call>{});
}

TEST(Receiver, RefusesASchedulesWithoutRoom) {
  Fixture f;
  for (const Schedule& schedule : {Schedule{.Packets = 0}, Schedule{.Bundles = 0},
                                   Schedule{.Bytes = 0}, Schedule{.MaxAhead = seconds(-1)}}) {
    const Status status = f.receiver.schedule(schedule);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code(), ErrorCode::ReceiverSetupInvalid);
  }
  // The four refused schedules leave the receiver able to accept a valid one. Once a bundle is
  // held, even a valid schedule is refused.
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  ASSERT_EQ(f.receive(bundle(tagAt(seconds(1)), {note(1)})), Receipt::Held);
  EXPECT_EQ(f.receiver.schedule({}).error().Message, "receiver schedule: bundles are held");
}

// A transport's reply channel: records where each reply went.
class Replies final : public ReplyChannel {
 public:
  Status reply(const SenderAddress& to, std::span<const std::uint8_t> packet) override {
    // Both arguments are views of memory owned elsewhere, so they are copied in order to be
    // compared after the call has returned.
    sent.emplace_back(Bytes(to.bytes().begin(), to.bytes().end()),
                      Bytes(packet.begin(), packet.end()));
    return success();
  }
  std::vector<std::pair<Bytes, Bytes>> sent;
};

TEST(Receiver, GivesEachHandlerTheSenderTheArrivalAndAWayToReplyEvenWhenHeld) {
  FakeClock clock(startTime());
  Dispatcher methods;
  Replies replies;
  std::vector<std::pair<Bytes, ReceiveTime>> seen;
  ASSERT_TRUE(methods
                  .addMethod("/ping",
                             [&](const OSCMessageView& message, const MessageContext& context) {
                               // The sender's bytes are copied because seen is compared after the
                               // handler has returned.
                               seen.emplace_back(Bytes(context.sender().bytes().begin(),
                                                       context.sender().bytes().end()),
                                                 context.arrival());
                               EXPECT_TRUE(context.canReply());
                               EXPECT_TRUE(context.reply(message.bytes()).ok());
                             })
                  .ok());
  Receiver receiver(methods, clock);
  ASSERT_TRUE(receiver.schedule({}).ok());
  const Bytes ping = bytesOf(OSCMessage{"/ping", {}});
  const SenderAddress a = SenderAddress::of(Bytes{1, 2, 3}).value();
  const SenderAddress b = SenderAddress::of(Bytes{9}).value();
  // This packet is held with its sender, arrival time and channel pointer, and the reply goes out
  // from runDue() later. The channel must therefore outlive the packets held with it. The handler
  // sees the arrival at 1 ms, not the delivery at 1 s.
  EXPECT_EQ(receiver.receive(bundle(tagAt(seconds(1)), {OSCMessage{"/ping", {}}}), a,
                             startTime() + milliseconds(1), &replies),
            Receipt::Held);
  EXPECT_EQ(receiver.receive(ping, b, startTime() + milliseconds(2), &replies), Receipt::Delivered);
  receiver.runDue(startTime() + seconds(1));
  EXPECT_EQ(seen,
            (std::vector<std::pair<Bytes, ReceiveTime>>{
                {{9}, startTime() + milliseconds(2)}, {{1, 2, 3}, startTime() + milliseconds(1)}}));
  // Sender b is answered first, since a's packet was still waiting. Both replies equal the bare
  // message, so bytes() of a message inside a bundle leaves out the bundle around it.
  EXPECT_EQ(replies.sent, (std::vector<std::pair<Bytes, Bytes>>{{{9}, ping}, {{1, 2, 3}, ping}}));
}

TEST(Receiver, AContextWithoutAChannelCannotReply) {
  const PacketOrigin origin;
  const MessageContext context{std::nullopt, origin};
  EXPECT_FALSE(context.canReply());
  EXPECT_TRUE(context.sender().empty());
  const Status status = context.reply(bytesOf(note(1)));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), (Error{ErrorCode::ReplyUnavailable, "no way to reply"}));
  // The limit is inclusive: 129 bytes fail and 128 are accepted.
  EXPECT_EQ(SenderAddress::of(Bytes(129, 0)).error().Message,
            "sender address longer than 128 bytes");
  EXPECT_EQ(SenderAddress::of(Bytes(128, 7)).value().bytes().size(), 128u);
}

TEST(Receiver, AllocatesNothingAfterTheSchedule) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({.Packets = 8, .Bundles = 16, .Bytes = 1024}).ok());
  // One packet for each path: plain, held with a nested bundle, immediate, late, far ahead,
  // malformed, and with an unclosed bracket in its pattern. The one for 1000 s never falls due, so
  // one more stays held each round; three rounds leave three, well within the eight packets
  // allowed.
  const std::vector<Bytes> packets{
      bytesOf(note(1)),
      bundle(tagAt(milliseconds(10)), {note(2), OSCBundle{tagAt(milliseconds(20)), {note(3)}}}),
      bundle(kImmediately, {note(4)}),
      bundle(tagAt(-seconds(1)), {note(5)}),
      bundle(tagAt(seconds(1000)), {note(6)}),
      Bytes{'/', 'x', 0},
      bytesOf(OSCMessage{"/no[te", {{std::int32_t{7}, "i"}}}),
  };
  const std::size_t before = allocation_hooks::count();
  for (int round = 0; round < 3; ++round) {
    for (const Bytes& packet : packets) (void)f.receive(packet);
    (void)f.receiver.nextDeadline();
    // The clock stays at the start, so the bundles at 10 ms and 20 ms are held anew each round and
    // run here.
    f.receiver.runDue(startTime() + seconds(round + 1));
  }
  EXPECT_EQ(allocation_hooks::count(), before);
  EXPECT_EQ(f.receiver.counts().BadPatterns, 3u);
  EXPECT_EQ(f.receiver.counts().Malformed, 3u);
}

// The ring's two sides, filled and emptied many times over, into a receiver.
TEST(PacketRing, AllocatesNothingAfterReserve) {
  Fixture f;
  ASSERT_TRUE(f.receiver.schedule({}).ok());
  PacketRing ring;
  ASSERT_TRUE(ring.reserve(4096).ok());
  std::vector<Bytes> packets;
  for (std::int32_t id = 0; id < 64; ++id) {
    // Even ids go as plain messages and odd ones as bundles due id milliseconds after the start,
    // so both direct delivery and holding are exercised.
    packets.push_back(id % 2 == 0 ? bytesOf(note(id))
                                  : bundle(tagAt(milliseconds(id)), {note(id)}));
  }
  const std::size_t before = allocation_hooks::count();
  for (int round = 0; round < 20; ++round) {
    for (const Bytes& packet : packets) {
      // A failed push means the ring is full; popping into the receiver makes room and the push is
      // tried again. The loop ends because each packet is far smaller than the 4096 bytes
      // reserved.
      while (!ring.push(packet, PacketOrigin{})) {
        ring.pop([&](std::span<const std::uint8_t> bytes, const PacketOrigin& origin) {
          (void)f.receiver.receive(bytes, origin);
        });
      }
    }
    // Must come before runDue(): a bundle still in the ring is not yet held and would miss this
    // round's run.
    ring.drainInto(f.receiver);
    f.receiver.runDue(startTime() + seconds(1));
    // clear() keeps the capacity, where taken() would give it away and make the next round
    // allocate. Without either, 20 rounds of 64 calls would outgrow the 256 reserved.
    f.calls.clear();  // within the room reserved
  }
  EXPECT_EQ(allocation_hooks::count(), before);
  // Every packet carries one message, so the total of 1280 also shows that none was lost in the
  // ring or refused by the receiver.
  EXPECT_EQ(f.receiver.counts().Messages, 20u * 64u);
}

}  // namespace
}  // namespace tessera
