/*
 * Exercises an OSC dispatcher by encoding messages and bundles to bytes, sending them through it
 * and comparing the calls its handlers logged, in order, with an expected list. Recorder makes the
 * handlers, which append to one shared log, and Call is the row that gets compared. Tests that
 * send more than one round through the same log clear it in between when earlier calls would get
 * in the way. Two further concerns run beside the matching rules: dispatch must not allocate,
 * which is measured with a global allocation count, and a failed registration must leave the
 * dispatcher as it was, which is tested by making allocations fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "tessera/decode.h"
#include "tessera/dispatch.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

// One call of a handler: which method, the message's address pattern, its first argument and
// the time tag it came with.
struct Call {
  std::string Method;
  std::string Pattern;
  // Holds -1 when the message has no arguments or its first one is not an int32.
  std::int32_t First;
  // Empty for a message sent outside any bundle, otherwise the tag of the innermost bundle around
  // it.
  std::optional<OSCTimeTag> TimeTag;

  // Compares all four members, so comparing two vectors of calls checks handler, pattern,
  // argument, time tag and order at once.
  bool operator==(const Call&) const = default;
};

// GoogleTest prints mismatching calls through this, finding it because it stands in the same
// namespace as Call. A row reads like "pan1 <- /mixer/1/pan 3 @none".
std::ostream& operator<<(std::ostream& out, const Call& call) {
  out << call.Method << " <- " << call.Pattern << " " << call.First << " @";
  if (call.TimeTag) return out << call.TimeTag->Value;
  return out << "none";
}

// A dispatcher whose handlers write into a log reserved up front, so that a call allocates
// nothing (only as long as its pattern is a short string).
class Recorder {
 public:
  Recorder() { calls_.reserve(64); }

  // The handler keeps a pointer to this Recorder and the bare name pointer, so the Recorder must
  // stay in place as long as the handler can be called, and the name must live as long; string
  // literals do.
  MethodHandler handler(const char* method) {
    return [this, method](const OSCMessageView& message, std::optional<OSCTimeTag> timeTag) {
      std::int32_t first = -1;
      // The size test comes first, so that begin() is not dereferenced on a message without
      // arguments.
      if (message.size() > 0 && (*message.begin()).tag() == 'i') first = (*message.begin()).int32();
      // The address is copied into a string because the packet's bytes are often a temporary that
      // is gone by the time the log is checked.
      calls_.push_back(Call{method, std::string(message.address()), first, timeTag});
    };
  }

  const std::vector<Call>& calls() const { return calls_; }
  // Clearing a vector keeps its capacity, so the reservation made in the constructor still holds
  // afterwards.
  void clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

Bytes bytesOf(const OSCMessage& message) { return message.ToBytes().value(); }
Bytes bytesOf(const OSCBundle& bundle) { return bundle.ToBytes().value(); }

OSCMessage message(const char* address, std::int32_t first) {
  return OSCMessage{address, {{first, "i"}}};
}

// The three tags differ by one in their upper 32 bits, which count seconds in an OSC time tag, so
// each nested bundle can be told from the one around it.
constexpr OSCTimeTag kNoon{0xe9a8'5a40'0000'0000};
constexpr OSCTimeTag kLater{0xe9a8'5a41'0000'0000};
constexpr OSCTimeTag kLatest{0xe9a8'5a42'0000'0000};

// volume2 is added before volume1, so an implementation that called methods in address order would
// fail here. Adding one address twice must give two calls, not replace the first handler.
TEST(Dispatcher, CallsEveryMatchingMethodInTheOrderAdded) {
  Recorder log;
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/mixer/2/volume", log.handler("volume2")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mixer/1/volume", log.handler("volume1")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mixer/1/pan", log.handler("pan1")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mixer/1/volume", log.handler("volume1again")).ok());
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(message("/mixer/*/volume", 7))).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"volume2", "/mixer/*/volume", 7, std::nullopt},
                                            {"volume1", "/mixer/*/volume", 7, std::nullopt},
                                            {"volume1again", "/mixer/*/volume", 7, std::nullopt}}));
  log.clear();
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(message("/mixer/1/pan", 3))).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"pan1", "/mixer/1/pan", 3, std::nullopt}}));

  // A pattern too long for the quick match's table on the stack takes the other way.
  std::string longPattern = "/mixer/";
  // Makes a pattern of 7 + 300 + 4 = 311 characters. A run of stars matches what a single star
  // does, so it still means any middle part followed by pan.
  longPattern.append(300, '*').append("/pan");
  log.clear();
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(message(longPattern.c_str(), 4))).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"pan1", longPattern, 4, std::nullopt}}));

  // And one with more stars than the table has room for.
  ASSERT_TRUE(dispatcher.addMethod("/abcdefghijklmnopqrst", log.handler("letters")).ok());
  std::string manyStars = "/";
  for (char letter = 'a'; letter <= 't'; ++letter) manyStars.append(1, '*').append(1, letter);
  log.clear();
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(message(manyStars.c_str(), 5))).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"letters", manyStars, 5, std::nullopt}}));
}

TEST(Dispatcher, BundlesDepthFirstWithTheInnermostTimeTag) {
  Recorder log;
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/a", log.handler("a")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/b", log.handler("b")).ok());
  // The last message follows the nested bundles, so its expected tag of kNoon shows that the outer
  // tag is back in force once they are done. Its pattern matches both methods, which are called in
  // the order they were added.
  const OSCBundle packet{
      kNoon,
      {message("/a", 1),
       OSCBundle{kLater, {message("/b", 2), OSCBundle{kLatest, {message("/a", 3)}}}},
       message("/{a,b}", 4)}};
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(packet)).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"a", "/a", 1, kNoon},
                                            {"b", "/b", 2, kLater},
                                            {"a", "/a", 3, kLatest},
                                            {"a", "/{a,b}", 4, kNoon},
                                            {"b", "/{a,b}", 4, kNoon}}));
}

TEST(Dispatcher, UnmatchedMessagesAndBadPatternsGoToTheFallback) {
  Recorder log;
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/voice/1/note", log.handler("note1")).ok());
  // Has three letters after the slash, while the last pattern below needs at least four, two on
  // each side of its star.
  ASSERT_TRUE(dispatcher.addMethod("/aba", log.handler("aba")).ok());
  // Without a fallback an unmatched message is dropped.
  ASSERT_TRUE(dispatcher.dispatch(bytesOf(message("/voice/9/note", 1))).ok());
  EXPECT_TRUE(log.calls().empty());

  dispatcher.setFallback(log.handler("fallback"));
  const OSCBundle packet{kNoon,
                         {message("/voice/[1-4]/note", 1), message("/voice/[5-8]/note", 2),
                          message("/voice/[1-4/note", 3), message("/voice/[z-a]/note", 4),
                          message("/voice/1/note", 5), message("/ab*ba", 6)}};
  const Status status = dispatcher.dispatch(bytesOf(packet));
  // The first bad pattern's error; every message still delivered.
  ASSERT_FALSE(status.ok());
  // Bytes are counted from zero: "/voice/" fills bytes 0 to 6, which puts the bracket at 7. This
  // is the third message's error, although delivery went on to the sixth.
  EXPECT_EQ(status.error(),
            (Error{ErrorCode::PatternSetNotClosed,
                   "OSC address pattern: '[' at byte 7 is not closed in its part"}));
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"note1", "/voice/[1-4]/note", 1, kNoon},
                                            {"fallback", "/voice/[5-8]/note", 2, kNoon},
                                            {"fallback", "/voice/[1-4/note", 3, kNoon},
                                            {"fallback", "/voice/[z-a]/note", 4, kNoon},
                                            {"note1", "/voice/1/note", 5, kNoon},
                                            // The pieces around the star would overlap in /aba.
                                            {"fallback", "/ab*ba", 6, kNoon}}));
}

// Without the option, "//attack" is an empty part followed by attack, which neither address has.
// With it, the double slash spans any number of parts, including none, so the method at the top
// matches as well as the deep one. Both dispatchers share the log, which must still be empty when
// the second one runs.
TEST(Dispatcher, TheDoubleSlashWildcardWhenAskedFor) {
  Recorder log;
  Dispatcher plain;
  Dispatcher deep(PatternOptions{true});
  for (Dispatcher* dispatcher : {&plain, &deep}) {
    ASSERT_TRUE(dispatcher->addMethod("/synth/1/env/attack", log.handler("attack")).ok());
    ASSERT_TRUE(dispatcher->addMethod("/attack", log.handler("top")).ok());
  }
  ASSERT_TRUE(plain.dispatch(bytesOf(message("//attack", 1))).ok());
  EXPECT_TRUE(log.calls().empty());
  ASSERT_TRUE(deep.dispatch(bytesOf(message("//attack", 2))).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"attack", "//attack", 2, std::nullopt},
                                            {"top", "//attack", 2, std::nullopt}}));
}

TEST(Dispatcher, BytesThatAreNoPacketDeliverNothing) {
  Recorder log;
  Dispatcher dispatcher;
  dispatcher.setFallback(log.handler("fallback"));
  // The address and the type tags take four bytes each, leaving only two of the four that the
  // int32 needs.
  const Bytes truncated = {'/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0};
  const Status status = dispatcher.dispatch(truncated);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Message, "OSC packet of 10 bytes is not a multiple of 4 bytes long");
  // The fallback is set, so an empty log means that the packet was rejected before anything was
  // delivered, not that a message went unmatched.
  EXPECT_TRUE(log.calls().empty());
}

TEST(Dispatcher, DispatchAllocatesNothing) {
  Recorder log;
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/mixer/1/volume", log.handler("volume1")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mixer/2/volume", log.handler("volume2")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/start", log.handler("start")).ok());
  dispatcher.setFallback(log.handler("fallback"));
  const Bytes packet =
      bytesOf(OSCBundle{kNoon,
                        {message("/mixer/*/volume", 1),
                         OSCBundle{kLater, {message("/{start,stop}", 2), message("/nothing", 3)}},
                         OSCMessage{"/mixer/*", {}}}});
  const Result<OSCPacketView> view = viewPacket(packet);
  ASSERT_TRUE(view.ok());
  // Read only after methods, packet and view are built, since building them may allocate. Both
  // ways in, from a view and from raw bytes, run before the count is compared.
  const std::size_t before = allocation_hooks::count();
  const Status status = dispatcher.dispatch(view.value());
  const Status fromBytes = dispatcher.dispatch(packet);
  EXPECT_EQ(allocation_hooks::count(), before);
  EXPECT_TRUE(status.ok() && fromBytes.ok());
  EXPECT_EQ(log.calls().size(), 10u);  // 2 + 1 + fallback 1 + fallback 1, twice
}

TEST(Dispatcher, AnAddressWithoutWildcardsReachesEveryMethodOfThatAddressInOrder) {
  Recorder log;  // short addresses: the log allocates nothing for them
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/mix/1/vol", log.handler("first")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mix/1/pan", log.handler("pan")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mix/10/vol", log.handler("ten")).ok());
  ASSERT_TRUE(dispatcher.addMethod("/mix/1/vol", log.handler("second")).ok());
  // The empty part makes this a different address from "/mix/1/vol", so neither message may reach
  // the other's methods.
  ASSERT_TRUE(dispatcher.addMethod("/mix/1//vol", log.handler("empty part")).ok());
  dispatcher.setFallback(log.handler("fallback"));
  // The three packets are encoded before the count is read, because encoding allocates.
  const Bytes hit = bytesOf(message("/mix/1/vol", 1));
  const Bytes emptyPart = bytesOf(message("/mix/1//vol", 2));
  // A leading piece of all the addresses but equal to none, so it must end at the fallback.
  const Bytes prefix = bytesOf(message("/mix/1", 3));
  const std::size_t before = allocation_hooks::count();
  for (const Bytes* bytes : {&hit, &emptyPart, &prefix})
    ASSERT_TRUE(dispatcher.dispatch(*bytes).ok());
  EXPECT_EQ(allocation_hooks::count(), before);
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"first", "/mix/1/vol", 1, std::nullopt},
                                            {"second", "/mix/1/vol", 1, std::nullopt},
                                            {"empty part", "/mix/1//vol", 2, std::nullopt},
                                            {"fallback", "/mix/1", 3, std::nullopt}}));
}

TEST(Dispatcher, AMethodRefusedForWantOfMemoryIsNotAddedAtAll) {
  // Each round lets one more allocation succeed before one fails, so that every allocation in
  // addMethod gets its turn to fail. The loop ends with the first round in which addMethod
  // finishes without meeting the failure.
  for (std::size_t succeeding = 0;; ++succeeding) {
    SCOPED_TRACE(testing::Message() << "allocation " << succeeding << " fails");
    Recorder log;
    Dispatcher dispatcher;
    ASSERT_TRUE(dispatcher.addMethod("/a", log.handler("a")).ok());
    dispatcher.setFallback(log.handler("fallback"));
    // Made before the failure is armed, so that only allocations during the addMethod call are put
    // to the test.
    MethodHandler handler = log.handler("b");
    allocation_hooks::failAfter(succeeding);
    const Status added = dispatcher.addMethod("/b", std::move(handler));
    const bool failed = allocation_hooks::failed();
    // Disarmed before the checks, which allocate themselves when they build messages and packets.
    allocation_hooks::disarm();
    if (!failed) {
      EXPECT_TRUE(added.ok());
      break;
    }
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().Code, ErrorCode::OutOfMemory);
    // The refused address is tried twice, once spelled out and once through a wildcard, because
    // the dispatcher matches the two in different ways and neither may know of it. The wildcard
    // must still find the method added earlier.
    ASSERT_TRUE(dispatcher.dispatch(bytesOf(message("/b", 1))).ok());
    ASSERT_TRUE(dispatcher.dispatch(bytesOf(message("/?", 2))).ok());
    EXPECT_EQ(log.calls(), (std::vector<Call>{{"fallback", "/b", 1, std::nullopt},
                                              {"a", "/?", 2, std::nullopt}}));
  }
}

TEST(Dispatcher, AMessageViewAlone) {
  Recorder log;
  Dispatcher dispatcher;
  ASSERT_TRUE(dispatcher.addMethod("/a/b", log.handler("ab")).ok());
  // Kept in a named variable because the view reads from these bytes until the dispatch is over.
  const Bytes bytes = bytesOf(message("/a/?", 5));
  const Result<OSCMessageView> view = viewMessage(bytes);
  ASSERT_TRUE(view.ok());
  ASSERT_TRUE(dispatcher.dispatch(view.value()).ok());
  EXPECT_EQ(log.calls(), (std::vector<Call>{{"ab", "/a/?", 5, std::nullopt}}));
}

// The handlers are null because nothing is dispatched here; only the address check matters.
TEST(MethodAddresses, HoldNoneOfThePatternCharacters) {
  Dispatcher dispatcher;
  EXPECT_TRUE(dispatcher.addMethod("/a//b", nullptr).ok());  // an empty part is a part
  EXPECT_TRUE(dispatcher.addMethod("/", nullptr).ok());
  // Bytes above 127 are accepted, here a UTF-8 letter, and so are '!' and '-', which mean
  // something in a pattern only inside brackets.
  EXPECT_TRUE(dispatcher.addMethod("/caf\xC3\xA9/+.$(!)-", nullptr).ok());
  struct Refusal {
    std::string Address;
    ErrorCode Code;
    std::string Message;
  };
  const std::vector<Refusal> refusals = {
      {"", ErrorCode::MethodAddressWithoutSlash, "OSC method address does not begin with '/'"},
      {"a/b", ErrorCode::MethodAddressWithoutSlash, "OSC method address does not begin with '/'"},
      {std::string("/a\0b", 4), ErrorCode::MethodAddressHoldsNul,
       "OSC method address: NUL at byte 2"},
  };
  std::vector<Refusal> all = refusals;
  const std::string reserved = " #*,?[]{}";
  for (std::size_t i = 0; i < reserved.size(); ++i) {
    // "/ab" fills bytes 0 to 2, so each reserved character stands at byte 3, as the message says.
    all.push_back({"/ab" + std::string(1, reserved[i]), ErrorCode::MethodAddressReserved,
                   std::string("OSC method address: '") + reserved[i] +
                       "' at byte 3 is reserved for patterns"});
  }
  for (const Refusal& row : all) {
    SCOPED_TRACE("address \"" + row.Address + "\"");
    const Status added = dispatcher.addMethod(row.Address, nullptr);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), (Error{row.Code, row.Message}));
    // The free function must give the same error as addMethod, so callers can check an address
    // beforehand.
    EXPECT_EQ(checkMethodAddress(row.Address).error(), added.error());
  }
}

// Addresses without wildcards, which the dispatcher matches by their bytes alone, against those
// that only look so: a lone closing bracket is no pattern, and "//" is a wildcard when asked.
TEST(Dispatcher, MatchesAnAddressWithoutWildcardsByItsBytesAndNothingThatLooksLikeOne) {
  struct Row {
    const char* Pattern;
    bool DoubleSlashWildcard;
    std::vector<std::string> Expected;  // the methods called, or "fallback"
    // Whether the pattern is reported as malformed; the message goes to the fallback even so.
    bool BadPattern;
  };
  // A missing last letter and an extra slash at the end both have to miss. "/mixer//volume"
  // appears twice: with the option off its middle part is empty and matches nothing, with it on
  // the gap spans the 1 and the 2.
  const std::vector<Row> rows{
      {"/mixer/1/volume", false, {"volume1"}, false},
      {"/mixer/1/volum", false, {"fallback"}, false},
      {"/mixer/1/volume/", false, {"fallback"}, false},
      {"/mixer//volume", false, {"fallback"}, false},
      {"/mixer//volume", true, {"volume1", "volume2"}, false},
      {"/mixer/1]/volume", false, {"fallback"}, true},
      {"/mixer/1}/volume", false, {"fallback"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Pattern);
    std::vector<std::string> called;
    Dispatcher dispatcher{PatternOptions{.DoubleSlashWildcard = row.DoubleSlashWildcard}};
    for (const char* method : {"/mixer/1/volume", "/mixer/2/volume"}) {
      ASSERT_TRUE(
          dispatcher
              .addMethod(method,
                         [&called, method](const OSCMessageView&, std::optional<OSCTimeTag>) {
                           // Index 7 is the digit right after "/mixer/".
                           called.push_back(method[7] == '1' ? "volume1" : "volume2");
                         })
              .ok());
    }
    dispatcher.setFallback(
        [&](const OSCMessageView&, std::optional<OSCTimeTag>) { called.push_back("fallback"); });
    const Bytes bytes = bytesOf(message(row.Pattern, 1));
    const PacketOrigin origin;
    const Delivery delivery =
        dispatcher.deliver(viewMessage(bytes).value(), MessageContext{std::nullopt, origin});
    // Must come before the dispatch below, which sends the same message again and appends to the
    // same list.
    EXPECT_EQ(called, row.Expected);
    EXPECT_EQ(delivery.BadPattern, row.BadPattern);
    // The status fails only for a malformed pattern; ending at the fallback alone does not make it
    // fail.
    EXPECT_EQ(dispatcher.dispatch(bytes).ok(), !row.BadPattern);
  }
}

}  // namespace
}  // namespace tessera
