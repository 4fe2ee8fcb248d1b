/*
 * Checks which typed handlers a message reaches, how an argument reader walks and converts
 * arguments, and how a receiver counts damaged packets. The dispatch tests send a message to a
 * Dispatcher whose handlers record what ran, then compare that record with the row of a table. The
 * reader tests leave the dispatcher out and read from a message view. The last test puts typed and
 * reader-based handlers behind one Receiver and judges by its counts. Handlers write into their
 * surroundings through captured references or this, so those must outlive the deliveries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/args.h"
#include "tessera/context.h"
#include "tessera/decode.h"
#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/tessera.h"
#include "tessera/typed.h"

namespace tessera {
namespace {

// A message "/x" of one argument under `tag` whose data is `data`, written byte by byte, so that
// the tags the encoder does not write (t c m S) are there too.
Bytes oneArgument(char tag, const Bytes& data) {
  // The address and the type tag string take four bytes each, NULs included, so the data starts at
  // offset 8. It is appended as given: the caller must have padded it to a multiple of four.
  Bytes bytes{'/', 'x', 0, 0, ',', static_cast<std::uint8_t>(tag), 0, 0};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// One argument of every tag the views read, with its data.
struct Sample {
  char Tag;
  // Big-endian and already padded: the blob is its size 1 in four bytes, the byte 7, then three
  // NULs.
  Bytes Data;
};
// The four numbers all hold 7, a value that int32, int64, float and double can represent. Under
// coercion the matrix test therefore depends on the tag alone; values that do not fit have a test
// of their own below.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all{
      {'i', {0, 0, 0, 7}},
      {'h', {0, 0, 0, 0, 0, 0, 0, 7}},
      {'f', {0x40, 0xe0, 0, 0}},  // 7.0f
      {'d', {0x40, 0x1c, 0, 0, 0, 0, 0, 0}},
      {'s', {'s', 'e', 'v', 0}},
      {'S', {'S', 'e', 'v', 0}},
      {'b', {0, 0, 0, 1, 7, 0, 0, 0}},
      {'r', {1, 2, 3, 4}},
      {'T', {}},
      {'F', {}},
      {'N', {}},
      {'I', {}},
      {'t', {0, 0, 0, 0, 0, 0, 0, 7}},
      {'c', {0, 0, 0, 'x'}},
      {'m', {1, 0x90, 60, 100}},
  };
  return all;
}

// A method of one parameter at an address named after its type, and the tags it must take
// without coercion and with it.
struct Method {
  std::string Address;
  // A set of tag characters searched with find, so their order has no meaning: "TF" means that
  // either tag is taken.
  std::string Takes;
  // The complete set under coercion, not an addition to Takes, so kinds that coercion leaves alone
  // repeat the same tags.
  std::string TakesCoerced;
};

// Every kind of parameter, one method each; each call logs its method's address.
class TypedMethods {
 public:
  // The coercion is fixed when a method is added, so testing both settings takes two objects. The
  // handlers capture this: a copied or moved object would have handlers that still log into the
  // first one.
  explicit TypedMethods(ArgCoercion coercion) {
    add(
        "/int32", [this](std::int32_t) { log("/int32"); }, coercion);
    add(
        "/int64", [this](std::int64_t) { log("/int64"); }, coercion);
    add(
        "/float", [this](float) { log("/float"); }, coercion);
    add(
        "/double", [this](double) { log("/double"); }, coercion);
    add(
        "/text", [this](std::string_view) { log("/text"); }, coercion);
    add(
        "/blob", [this](std::span<const std::uint8_t>) { log("/blob"); }, coercion);
    add(
        "/bool", [this](bool) { log("/bool"); }, coercion);
    add(
        "/color", [this](OSCColor) { log("/color"); }, coercion);
    add(
        "/timetag", [this](OSCTimeTag) { log("/timetag"); }, coercion);
    add(
        "/char", [this](char) { log("/char"); }, coercion);
    add(
        "/midi", [this](const OSCMidi&) { log("/midi"); }, coercion);
    add(
        "/nil", [this](OSCNil) { log("/nil"); }, coercion);
    add(
        "/infinitum", [this](OSCInfinitum) { log("/infinitum"); }, coercion);
    dispatcher.setFallback(
        [this](const OSCMessageView&, const MessageContext&) { log("fallback"); });
    dispatcher.setMismatchHandler([this](const OSCMessageView&, const MessageContext&,
                                         const TypeMismatch& mismatch) {
      // The entry carries the method's address and the argument's index from 0, the form that the
      // expected lists spell out.
      log("mismatch " + std::string(mismatch.Method) + " at " + std::to_string(mismatch.Argument));
    });
  }

  // The calls that a message "/x" with the argument made for every method's address gives.
  std::vector<std::string> callsFor(const Bytes& message) {
    // Without this the log would still hold the calls of the message before, as one object serves
    // the whole matrix.
    calls.clear();
    const OSCPacketView view = viewPacket(message).value();
    const PacketOrigin origin;
    (void)dispatcher.deliver(view.message(), MessageContext{std::nullopt, origin});
    return calls;
  }

  Dispatcher dispatcher;
  std::vector<std::string> calls;

 private:
  // A separate void function because ASSERT_TRUE returns from its function on failure, which does
  // not compile in a constructor. A failed registration ends just this call, and the constructor
  // goes on with the next method.
  template <typename F>
  void add(const char* address, F handler, ArgCoercion coercion) {
    ASSERT_TRUE(dispatcher.addMethod(address, handler, coercion).ok());
  }
  void log(std::string entry) { calls.push_back(std::move(entry)); }
};

// The addresses must match those that the TypedMethods constructor registers; a row without its
// method would yield "fallback" alone and fail.
const std::vector<Method> kMethods{
    {"/int32", "i", "ihfd"},  {"/int64", "h", "ihfd"}, {"/float", "f", "ihfd"},
    {"/double", "d", "ihfd"}, {"/text", "sS", "sS"},   {"/blob", "b", "b"},
    {"/bool", "TF", "TF"},    {"/color", "r", "r"},    {"/timetag", "t", "t"},
    {"/char", "c", "c"},      {"/midi", "m", "m"},     {"/nil", "N", "N"},
    {"/infinitum", "I", "I"},
};

// Every parameter kind against every tag: the handler is called exactly for the tags its type
// takes; every other message goes to the mismatch handler and then the fallback.
TEST(TypedMethod, TakesExactlyTheTagsOfItsParameterTypeAndSendsTheRestToTheFallback) {
  // Two settings, 13 methods and 15 samples make 390 messages.
  for (const ArgCoercion coercion : {ArgCoercion::None, ArgCoercion::Numbers}) {
    TypedMethods methods(coercion);
    for (const Method& method : kMethods) {
      const std::string& takes = coercion == ArgCoercion::None ? method.Takes : method.TakesCoerced;
      for (const Sample& sample : samples()) {
        SCOPED_TRACE(method.Address + " with " + sample.Tag +
                     (coercion == ArgCoercion::None ? "" : ", coerced"));
        Bytes message = oneArgument(sample.Tag, sample.Data);
        // Addressed to this method alone.
        message.erase(message.begin(), message.begin() + 4);
        Bytes address(method.Address.begin(), method.Address.end());
        // Pads to the next multiple of four with at least one NUL, as an OSC string needs its
        // terminator: "/int32" grows from 6 bytes to 8, and "/nil", already 4 long, also to 8.
        address.resize((address.size() / 4 + 1) * 4, 0);
        message.insert(message.begin(), address.begin(), address.end());
        // The index is 0 because the message has a single argument. Comparing the whole list also
        // catches a second call, or a fallback that runs before the mismatch handler.
        const std::vector<std::string> expected =
            takes.find(sample.Tag) != std::string::npos
                ? std::vector<std::string>{method.Address}
                : std::vector<std::string>{"mismatch " + method.Address + " at 0", "fallback"};
        EXPECT_EQ(methods.callsFor(message), expected);
      }
    }
  }
}

// A message that matches several typed methods goes to each that takes it.
TEST(TypedMethod, EachMatchingMethodJudgesTheMessageOnItsOwn) {
  Dispatcher dispatcher;
  std::vector<std::string> calls;
  ASSERT_TRUE(dispatcher.addMethod("/a/1", [&](float) { calls.push_back("/a/1 float"); }).ok());
  ASSERT_TRUE(
      dispatcher.addMethod("/a/2", [&](std::int32_t) { calls.push_back("/a/2 int"); }).ok());
  // This fallback takes an optional time tag in place of the MessageContext used elsewhere, so
  // that handler form is exercised too.
  dispatcher.setFallback(
      [&](const OSCMessageView&, std::optional<OSCTimeTag>) { calls.push_back("fallback"); });
  // The pattern matches both addresses, but the argument is an int32, which the float method
  // refuses without coercion.
  const Bytes bytes = OSCMessage{"/a/*", {{std::int32_t{1}, "i"}}}.ToBytes().value();
  const Result<OSCMessageView> view = viewMessage(bytes);
  const PacketOrigin origin;
  const Delivery delivery = dispatcher.deliver(view.value(), MessageContext{std::nullopt, origin});
  EXPECT_EQ(calls, std::vector<std::string>{"/a/2 int"});
  // One method took the message, so it is not unhandled and the fallback stays silent, even though
  // the other method's refusal is counted.
  EXPECT_EQ(delivery.Handled, 1u);
  EXPECT_EQ(delivery.Mismatched, 1u);
  EXPECT_FALSE(delivery.Unhandled);
}

// Several parameters: the count and each tag in order; the mismatch names the first argument
// that does not fit.
TEST(TypedMethod, ChecksTheCountAndTheOrderOfSeveralArguments) {
  struct Row {
    const char* Name;
    std::vector<OSCArg> Args;
    std::string Expected;
  };
  // With too few arguments the index is that of the first missing one, so it can equal the
  // argument count: two arguments give 2, none gives 0. With too many it is the first surplus one,
  // 3. The swapped row has two wrong tags and reports the earlier.
  const std::vector<Row> rows{
      {"fits", {{std::int32_t{60}, "i"}, {0.5f, "f"}, {std::string{"piano"}, "s"}}, "60 0.5 piano"},
      {"one short", {{std::int32_t{60}, "i"}, {0.5f, "f"}}, "mismatch at 2"},
      {"none", {}, "mismatch at 0"},
      {"one more",
       {{std::int32_t{60}, "i"}, {0.5f, "f"}, {std::string{"x"}, "s"}, {true, "T"}},
       "mismatch at 3"},
      {"first two swapped",
       {{0.5f, "f"}, {std::int32_t{60}, "i"}, {std::string{"x"}, "s"}},
       "mismatch at 0"},
      {"last wrong",
       {{std::int32_t{60}, "i"}, {0.5f, "f"}, {std::int32_t{1}, "i"}},
       "mismatch at 2"},
      {"a double for the float",
       {{std::int32_t{60}, "i"}, {0.5, "d"}, {std::string{"x"}, "s"}},
       "mismatch at 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Dispatcher dispatcher;
    // Starts empty for each row, so a message that reaches neither handler fails the comparison.
    std::string got;
    ASSERT_TRUE(dispatcher
                    .addMethod("/note",
                               [&](const MessageContext& context, std::int32_t key, float velocity,
                                   std::string_view name) {
                                 // The leading context parameter is no OSC argument: index 0 is
                                 // the key. A message sent outside a bundle has no time tag.
                                 EXPECT_EQ(context.timeTag(), std::nullopt);
                                 // std::to_string writes 0.5 as "0.500000"; the first three
                                 // characters give the "0.5" of the table.
                                 got = std::to_string(key) + " " +
                                       std::to_string(velocity).substr(0, 3) + " " +
                                       std::string(name);
                               })
                    .ok());
    dispatcher.setMismatchHandler(
        [&](const OSCMessageView&, const MessageContext&, const TypeMismatch& mismatch) {
          EXPECT_EQ(mismatch.Method, "/note");
          got = "mismatch at " + std::to_string(mismatch.Argument);
        });
    ASSERT_TRUE(dispatcher.dispatch(OSCMessage{"/note", row.Args}.ToBytes().value()).ok());
    EXPECT_EQ(got, row.Expected);
  }
}

// With coercion, numbers change kind by the reader's rules; a value that does not fit is a
// mismatch, never an undefined conversion.
TEST(TypedMethod, CoercedNumbersConvertOnlyWhenTheValueFits) {
  struct Row {
    OSCArg Arg;
    // An empty optional means that the read must fail for this target type.
    std::optional<std::int32_t> AsInt32;
    std::optional<std::int64_t> AsInt64;
    std::optional<float> AsFloat;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fractions are cut towards zero before the range counts: 2147483647.9 fits an int32 as
  // 2147483647, while 2147483648.0 does not. 9.3e18 lies above the int64 limit of about 9.22e18.
  // Floats may lose precision without failing: 16777217 is 2^24 + 1, halfway between two floats,
  // and becomes 16777216.
  const std::vector<Row> rows{
      {{3.9f, "f"}, 3, 3, 3.9f},
      {{-3.9, "d"}, -3, -3, -3.9f},
      {{2147483647.9, "d"}, 2147483647, 2147483647, 2147483648.0f},
      {{2147483648.0, "d"}, std::nullopt, 2147483648, 2147483648.0f},
      {{-2147483648.9, "d"}, -2147483647 - 1, -2147483648, -2147483648.0f},
      {{-2147483649.0, "d"}, std::nullopt, -2147483649, -2147483648.0f},
      {{nan, "d"}, std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN()},
      {{std::numeric_limits<float>::infinity(), "f"},
       std::nullopt,
       std::nullopt,
       std::numeric_limits<float>::infinity()},
      {{9.3e18, "d"}, std::nullopt, std::nullopt, 9.3e18f},
      {{std::int64_t{1} << 40, "h"}, std::nullopt, std::int64_t{1} << 40, 1099511627776.0f},
      {{std::int64_t{-5}, "h"}, -5, -5, -5.0f},
      {{std::int32_t{16777217}, "i"}, 16777217, 16777217, 16777216.0f},
  };
  for (const Row& row : rows) {
    const Bytes bytes = OSCMessage{"/x", {row.Arg}}.ToBytes().value();
    const OSCMessageView message = viewMessage(bytes).value();
    // The index comes from the row's address, which works because the loop variable is a reference
    // into the vector.
    SCOPED_TRACE(std::string(message.typeTags()) + " row " + std::to_string(&row - rows.data()));
    // Each conversion gets a fresh reader, since a read moves the position and a failure would
    // stick and spoil the next check.
    EXPECT_EQ(ArgReader(message, ArgCoercion::Numbers).next<std::int32_t>(), row.AsInt32);
    EXPECT_EQ(ArgReader(message, ArgCoercion::Numbers).next<std::int64_t>(), row.AsInt64);
    const std::optional<float> asFloat = ArgReader(message, ArgCoercion::Numbers).next<float>();
    ASSERT_EQ(asFloat.has_value(), row.AsFloat.has_value());
    if (asFloat) {
      // NaN compares unequal to itself, so the NaN row needs the second test; infinity passes by
      // plain equality.
      EXPECT_TRUE(*asFloat == *row.AsFloat || (std::isnan(*asFloat) && std::isnan(*row.AsFloat)))
          << *asFloat;
    }
  }
}

TEST(ArgReader, ReadsInOrderAndStopsAtTheFirstFailure) {
  const Bytes bytes =
      OSCMessage{
          "/x",
          {{std::int32_t{1}, "i"}, {std::string{"two"}, "s"}, {3.0f, "f"}, {Bytes{4, 4}, "b"}}}
          .ToBytes()
          .value();
  const OSCMessageView message = viewMessage(bytes).value();

  ArgReader args(message);
  std::int32_t one = 0;
  std::string_view two;
  // The chain yields the reader, whose truth value is tested after both reads have been made.
  EXPECT_TRUE(args >> one >> two);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(two, "two");
  EXPECT_EQ(args.peekTag(), 'f');
  EXPECT_EQ(args.next<double>(), std::nullopt);  // an f is no double
  EXPECT_EQ(args.failure(), ArgFailure::WrongTag);
  // A failed read does not consume its argument, so the position still names the f at index 2.
  EXPECT_EQ(args.position(), 2u);
  // Sticky: the float that is there is not read either.
  EXPECT_EQ(args.next<float>(), std::nullopt);
  EXPECT_EQ(args.position(), 2u);

  ArgReader again(message);
  // Skipping asks for no type: it passes the int32 and the string and leaves the reader at the
  // float.
  again.skip().skip();
  EXPECT_EQ(again.next<float>(), 3.0f);
  const std::optional<std::span<const std::uint8_t>> blob =
      again.next<std::span<const std::uint8_t>>();
  ASSERT_TRUE(blob);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(Bytes(blob->begin(), blob->end()), (Bytes{4, 4}));
  EXPECT_TRUE(again.atEnd());
  EXPECT_EQ(again.peekTag(), 0);
  EXPECT_EQ(again.next<std::int32_t>(), std::nullopt);
  EXPECT_EQ(again.failure(), ArgFailure::NoneLeft);
  EXPECT_FALSE(again.skip().ok());
}

TEST(ArgReader, StepsOverArrayBracketsOnlyWhenToldTo) {
  // The four characters ",[i]" fill a whole word, so four NULs follow as terminator and padding,
  // and the int32 9 starts at offset 12.
  const Bytes bytes{'/', 'x', 0, 0, ',', '[', 'i', ']', 0, 0, 0, 0, 0, 0, 0, 9};
  const OSCMessageView message = viewMessage(bytes).value();
  ArgReader args(message);
  EXPECT_EQ(args.next<std::int32_t>(), std::nullopt);
  ArgReader skipping(message);
  // A bracket occupies a position of its own but has no data, so skipping '[' leaves the reader at
  // the value.
  EXPECT_EQ(skipping.skip().next<std::int32_t>(), 9);
  EXPECT_EQ(skipping.peekTag(), ']');
  EXPECT_TRUE(skipping.skip().atEnd());
}

// Packets made by flipping bytes of valid ones, through a receiver whose handlers read without
// testing a tag: none ends the program, and each is counted one way or another.
TEST(TypedMethod, NoPacketEndsTheProgram) {
  Dispatcher methods;
  std::uint64_t called = 0;
  ASSERT_TRUE(
      methods.addMethod("/synth/note", [&](std::int32_t, float, std::string_view) { ++called; })
          .ok());
  ASSERT_TRUE(methods
                  .addMethod(
                      "/synth/note", [&](std::int32_t, float) { ++called; }, ArgCoercion::Numbers)
                  .ok());
  ASSERT_TRUE(methods
                  .addMethod("/synth/note",
                             [&](const OSCMessageView& message, const MessageContext&) {
                               ArgReader args(message, ArgCoercion::Numbers);
                               // The loop ends for whatever tags a damaged packet holds: a pass
                               // either moves forward or sets the sticky failure that makes args
                               // false. As a successful read is followed by a skip, about half the
                               // arguments are read.
                               while (!args.atEnd() && args) {
                                 (void)args.next<double>();
                                 (void)args.skip();
                               }
                               ++called;
                             })
                  .ok());
  methods.setFallback(nullptr);
  Receiver receiver(methods);
  ASSERT_TRUE(receiver.schedule({}).ok());
  // The first seed's three arguments do not fit the two-parameter method, and the blob in the
  // nested bundle fits neither typed method, so mismatches arise even where the flips do no harm.
  // The inner time tag 2 is not earlier than the outer one, which is 1.
  const std::vector<Bytes> seeds{
      OSCMessage{"/synth/note", {{std::int32_t{60}, "i"}, {0.5f, "f"}, {std::string{"piano"}, "s"}}}
          .ToBytes()
          .value(),
      OSCBundle{kImmediately,
                {OSCMessage{"/synth/*", {{std::int32_t{60}, "i"}, {0.5f, "f"}}},
                 OSCBundle{OSCTimeTag{2}, {OSCMessage{"/synth/note", {{Bytes{1, 2, 3}, "b"}}}}}}}
          .ToBytes()
          .value(),
  };
  // A fixed seed and the standard's exact definition of mt19937 give the same packets in every
  // run, so a failure can be repeated.
  std::mt19937 random(28);
  for (int round = 0; round < 20000; ++round) {
    // A fresh copy, so damage does not build up from round to round. Even rounds take the first
    // seed with 1 or 3 flips, odd rounds the second with 2 or 4.
    Bytes packet = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int flips = 1 + round % 4;
    for (int flip = 0; flip < flips; ++flip) {
      const std::size_t at = random() % packet.size();
      // The new byte can equal the old one or hit the same place twice, so some packets stay
      // valid. The length does not change.
      packet[at] = static_cast<std::uint8_t>(random());
    }
    (void)receiver.receive(packet, PacketOrigin{});
  }
  const ReceiverCounts& counts = receiver.counts();
  // Malformed packets are included in this total. The checks after it make sure that the flips
  // produced both broken packets and ones that still reached a handler, without which the test
  // would prove little.
  EXPECT_EQ(counts.Packets, 20000u);
  EXPECT_GT(counts.Malformed, 0u);
  EXPECT_GT(counts.TypeMismatches, 0u);
  EXPECT_GT(called, 0u);
}

}  // namespace
}  // namespace tessera
