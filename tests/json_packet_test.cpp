// The reader of packets written as JSON lines: the bytes of each kind of value, as tessera-dump
// writes it and in the short form written by hand, the times, the filter, and what each line it
// refuses is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>

#include "case_name.h"
#include "common/failures.h"
#include "common/json_packet.h"
#include "hex.h"
#include "random_packets.h"
#include "tessera/print.h"

namespace tessera::cli {
namespace {

using test_support::caseName;
using test_support::fromHex;
using test_support::hex;

// Gives JSON lines to readJsonPacket and time texts to readUtcTime, and compares what comes back
// with bytes, messages or counts written out by hand. Most cases are rows of a table: a struct
// holds the name, the input and the expected result, and one parameterised test body runs for each
// row. Packets are turned into strings here and then into hex, so that a mismatch can be read in
// the failure output. Separate tests cover nesting limits, arrival times and the filter, and a
// round trip prints random packets and reads them back.
std::string bytesOf(const JsonPacket& packet) {
  return std::string(packet.Packet.begin(), packet.Packet.end());
}

// One accepted line. Expected may be spaced freely, because the test decodes it and encodes it
// again before comparing.
struct ReadCase {
  std::string Name;
  std::string Line;
  std::string Expected;  // the packet's bytes in hex pairs
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// struct. Without it a failing case would be printed as a dump of the object's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class JsonLine : public testing::TestWithParam<ReadCase> {};

TEST_P(JsonLine, GivesThePacketsBytes) {
  const ReadCase& c = GetParam();
  const Result<JsonPacket> read = readJsonPacket(c.Line);
  // This has to be an ASSERT: a refused line has no value for the next statement to read.
  ASSERT_TRUE(read.ok()) << read.error().Message;
  EXPECT_EQ(hex(bytesOf(read.value())), hex(fromHex(c.Expected)));
}

// "/a" and its padding, the address of most cases.
#define ADDRESS_A "2f 61 00 00 "

// Numbers are big-endian and each part is padded to 4 bytes, so -2 ends in ff ff ff fe. The 64-bit
// integer is written as text because 9007199254740993 is 2^53 + 1, which a double cannot hold. The
// same 0.1 gives eight bytes under tag d and four under f. In the nested bundle, the element sizes
// are 8 for the message (4 for the address, 4 for the tags) and 0x10 for an empty bundle (8 for
// its name, 8 for its time tag).
INSTANTIATE_TEST_SUITE_P(
    DumpLines, JsonLine,
    testing::Values(
        ReadCase{"Int32Negative", R"({"address":"/a","types":",i","args":[-2]})",
                 ADDRESS_A "2c 69 00 00 ff ff ff fe"},
        ReadCase{"Int64AsDigitsBeyondDoubles",
                 R"({"address":"/a","types":",h","args":["-9007199254740993"]})",
                 ADDRESS_A "2c 68 00 00 ff df ff ff ff ff ff ff"},
        ReadCase{"Floats", R"({"address":"/a","types":",fdf","args":[440.0,0.1,0.1]})",
                 ADDRESS_A "2c 66 64 66 00 00 00 00 43 dc 00 00 3f b9 99 99 99 99 99 9a "
                           "3d cc cc cd"},
        ReadCase{"NegativeZero", R"({"address":"/a","types":",f","args":[-0.0]})",
                 ADDRESS_A "2c 66 00 00 80 00 00 00"},
        ReadCase{"NanPayloadsAndInfinities",
                 R"j({"address":"/a","types":",fffdd","args":["nan(0x1)","-nan","inf",)j"
                 R"j("-inf","nan(0x8000000000001)"]})j",
                 ADDRESS_A "2c 66 66 66 64 64 00 00 7f 80 00 01 ff c0 00 00 7f 80 00 00 "
                           "ff f0 00 00 00 00 00 00 7f f8 00 00 00 00 00 01"},
        ReadCase{"TextsUtf8AndHex", R"({"address":"/a","types":",sS","args":["é",{"hex":"ff"}]})",
                 ADDRESS_A "2c 73 53 00 c3 a9 00 00 ff 00 00 00"},
        ReadCase{"AddressNotUtf8", R"({"address":{"hex":"2fff"},"types":",","args":[]})",
                 "2f ff 00 00 2c 00 00 00"},
        ReadCase{"Blobs", R"({"address":"/a","types":",bb","args":["0102ff",""]})",
                 ADDRESS_A "2c 62 62 00 00 00 00 03 01 02 ff 00 00 00 00 00"},
        ReadCase{"ColourMidiCharacterTimeTag",
                 R"({"address":"/a","types":",rmct","args":[[1,2,3,4],[0,144,60,100],65,)"
                 R"("0x0000000100000002"]})",
                 ADDRESS_A "2c 72 6d 63 74 00 00 00 01 02 03 04 00 90 3c 64 00 00 00 41 "
                           "00 00 00 01 00 00 00 02"},
        ReadCase{"TagsWithoutData",
                 R"({"address":"/a","types":",TFNI","args":[true,false,null,"infinitum"]})",
                 ADDRESS_A "2c 54 46 4e 49 00 00 00"},
        ReadCase{"NestedArrays", R"({"address":"/a","types":",[i[f]]i","args":[[1,[2.5]],3]})",
                 ADDRESS_A "2c 5b 69 5b 66 5d 5d 69 00 00 00 00 00 00 00 01 40 20 00 00 "
                           "00 00 00 03"},
        ReadCase{"EmptyArray", R"({"address":"/a","types":",[]","args":[[]]})",
                 ADDRESS_A "2c 5b 5d 00"},
        ReadCase{"NoTypeTags", R"({"address":"/a","types":"","args":[]})", ADDRESS_A},
        ReadCase{"SenderAndArrivalAreNoPartOfThePacket",
                 R"({"from":"127.0.0.1:9000","arrived":"2027-01-03T07:45:29.123456789Z",)"
                 R"("address":"/a","types":",","args":[]})",
                 ADDRESS_A "2c 00 00 00"},
        ReadCase{"NestedBundlesWithTheirTags",
                 R"({"timetag":"0x0000000100000000","time":"2036-02-07T06:28:17.000000000Z",)"
                 R"("elements":[{"address":"/a","types":",","args":[]},)"
                 R"({"timetag":"0x0000000200000000","time":"x","elements":[]}]})",
                 "23 62 75 6e 64 6c 65 00 00 00 00 01 00 00 00 00 00 00 00 08 " ADDRESS_A
                 "2c 00 00 00 00 00 00 10 23 62 75 6e 64 6c 65 00 00 00 00 02 00 00 00 00"}),
    caseName);

// Without "types" the tags follow from the JSON values: 440.5 gives f, "sine" s, 3 i, and true,
// false and null give T, F and N, which add no data. An object with a tag as its key chooses that
// tag, while the key "hex" gives a string. A bundle's "time" becomes seconds since 1900 and a
// binary fraction: 0xeee47b19 is 1798962329 + 2208988800, and the half second is 0x80000000. With
// no time at all the tag is 1, which OSC reads as "immediately".
INSTANTIATE_TEST_SUITE_P(
    ShortForm, JsonLine,
    testing::Values(
        ReadCase{"TagsImpliedByTheValues",
                 R"({"address":"/synth/freq","args":[440.5,"sine",3,true,false,null]})",
                 "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 73 69 54 46 4e 00 43 dc 40 00 "
                 "73 69 6e 65 00 00 00 00 00 00 00 03"},
        ReadCase{"ExponentIsAFloat", R"({"address":"/a","args":[1e3]})",
                 ADDRESS_A "2c 66 00 00 44 7a 00 00"},
        ReadCase{"NoArgs", R"({"address":"/a"})", ADDRESS_A "2c 00 00 00"},
        ReadCase{"ExplicitTags",
                 R"({"address":"/a","args":[{"h":5},{"d":1},{"f":440},{"c":"A"},{"I":"infinitum"},)"
                 R"({"S":"x"}]})",
                 ADDRESS_A "2c 68 64 66 63 49 53 00 00 00 00 00 00 00 00 05 "
                           "3f f0 00 00 00 00 00 00 43 dc 00 00 00 00 00 41 78 00 00 00"},
        ReadCase{"HexTextIsAString", R"({"address":"/a","args":[{"hex":"fe"}]})",
                 ADDRESS_A "2c 73 00 00 fe 00 00 00"},
        ReadCase{"ArraysNest", R"({"address":"/a","args":[[1,[2]]]})",
                 ADDRESS_A "2c 5b 69 5b 69 5d 5d 00 00 00 00 01 00 00 00 02"},
        ReadCase{
            "BundleByItsTime", R"({"time":"2027-01-03T07:45:29.5Z","elements":[{"address":"/a"}]})",
            "23 62 75 6e 64 6c 65 00 ee e4 7b 19 80 00 00 00 00 00 00 08 " ADDRESS_A "2c 00 00 00"},
        ReadCase{"BundleWithoutTimeIsImmediate", R"({"elements":[]})",
                 "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01"}),
    caseName);

// One refused line. Error is the complete message, so a change of wording in the reader has to be
// made here too.
struct RefusalCase {
  std::string Name;
  std::string Line;
  std::string Error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class RefusedJsonLine : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedJsonLine, SaysWhatIsWrong) {
  const RefusalCase& c = GetParam();
  const Result<JsonPacket> read = readJsonPacket(c.Line);
  // The streamed part is evaluated only when the assertion fails, which is when a packet exists to
  // be shown.
  ASSERT_FALSE(read.ok()) << hex(bytesOf(read.value()));
  // Every refusal in the table shares this one code; only the message tells them apart.
  EXPECT_EQ(read.code(), codeOf(Failure::JsonLineRefused));
  EXPECT_EQ(read.error().Message, c.Error);
}

// Positions count from 1, and prefixes run from the outside in, as in "element 2: argument 1:".
// The text `{"address":` is 11 characters long, so what follows it is reported at column 12.
// Several rows sit just past a limit: 9223372036854775808 is 2^63, one above the largest 64-bit
// integer, and 0x800000 needs 24 bits where a float's NaN payload has 23. A payload of 0 is
// refused as well, since those bits would mean infinity. Numbers are quoted as the reader prints
// them, not as typed: 1e39 comes back as 1e+39.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedJsonLine,
    testing::Values(
        RefusalCase{"NotJson", R"({"address":)",
                    "not JSON at column 12: syntax error while parsing value - unexpected "
                    "end of input; expected '[', '{', or a literal"},
        RefusalCase{"BadLiteral", R"({"address":x})",
                    "not JSON at column 12: syntax error while parsing value - invalid literal"},
        RefusalCase{"NotAnObject", "[1]", "[1] is not a JSON object"},
        RefusalCase{"NeitherMessageNorBundle", R"({"adress":"/a"})",
                    R"(neither a message ("address") nor a bundle ("elements"))"},
        RefusalCase{"UnknownKey", R"({"address":"/a","arg":[1]})", R"(unknown key "arg")"},
        RefusalCase{"BothKinds", R"({"address":"/a","elements":[]})",
                    R"("address" belongs to a message, and a message has no "elements", )"
                    R"("timetag" or "time")"},
        RefusalCase{"ArrivalOnAnElement",
                    R"({"elements":[{"arrived":"2027-01-03T07:45:29Z","address":"/a"}]})",
                    R"(element 1: unknown key "arrived")"},
        RefusalCase{"FractionForInt32", R"({"address":"/a","types":",i","args":[1.5]})",
                    "argument 1: 1.5 is not a whole number (32 bits)"},
        RefusalCase{"Int32Overflow", R"({"address":"/a","args":[1,3000000000]})",
                    "argument 2: 3000000000 does not fit in 32 bits"},
        RefusalCase{
            "Int64Overflow", R"({"address":"/a","types":",h","args":["9223372036854775808"]})",
            R"(argument 1: "9223372036854775808" is not a 64-bit integer: value out of range)"},
        RefusalCase{"FewerValuesThanTags", R"({"address":"/a","types":",ii","args":[1]})",
                    R"("types" names more values than "args" holds)"},
        RefusalCase{"MoreValuesThanTags", R"({"address":"/a","types":",i","args":[1,2]})",
                    R"("args" holds more values than "types" names)"},
        RefusalCase{"ArrayNotClosed", R"({"address":"/a","types":",[i","args":[[1]]})",
                    R"("types" opens an array it does not close)"},
        RefusalCase{"ArrayNotOpened", R"({"address":"/a","types":",i]","args":[1]})",
                    R"("types" closes an array it did not open)"},
        RefusalCase{"ValuesForNoTypeTags", R"({"address":"/a","types":"","args":[1]})",
                    R"("args" holds values, and "types" is empty)"},
        RefusalCase{"TypesWithoutComma", R"({"address":"/a","types":"i","args":[1]})",
                    R"("types" does not begin with ",")"},
        RefusalCase{"UnknownTag", R"({"address":"/a","types":",x","args":[1]})",
                    R"(argument 1: tag "x" is not an OSC type tag this reader knows)"},
        RefusalCase{"NanWithoutPayload", R"j({"address":"/a","types":",f","args":["nan(0x0)"]})j",
                    R"j(argument 1: "nan(0x0)" has no NaN payload of 1 to 23 bits)j"},
        RefusalCase{"NanPayloadTooWide",
                    R"j({"address":"/a","types":",f","args":["nan(0x800000)"]})j",
                    R"j(argument 1: "nan(0x800000)" has no NaN payload of 1 to 23 bits)j"},
        RefusalCase{"FloatBeyondItsRange", R"({"address":"/a","types":",f","args":[1e39]})",
                    "argument 1: 1e+39 is beyond the range of a 32-bit float"},
        RefusalCase{"NulInText", R"({"address":"/a","args":["a\u0000b"]})",
                    "argument 1: a text holds a NUL byte, which ends an OSC string"},
        RefusalCase{"NulInAddress", R"({"address":"/a\u0000"})",
                    R"("address": a text holds a NUL byte, which ends an OSC string)"},
        RefusalCase{"OddBlob", R"({"address":"/a","types":",b","args":["abc"]})",
                    "argument 1: a blob holds no hex bytes: odd length hex string"},
        RefusalCase{"ByteOutOfRange", R"({"address":"/a","types":",r","args":[[1,2,3,256]]})",
                    "argument 1: 256 does not fit in a byte"},
        RefusalCase{"FalseForTrue", R"({"address":"/a","types":",T","args":[false]})",
                    "argument 1: false stands where tag T takes true"},
        RefusalCase{"ObjectWithoutTag", R"({"address":"/a","args":[{"xy":1}]})",
                    R"(argument 1: {"xy":1} is no value: write {"TAG":VALUE} for a tag of )"
                    "your choice"},
        RefusalCase{"InsideAnElement",
                    R"({"elements":[{"address":"/a"},{"address":"/a","types":",i","args":["x"]}]})",
                    R"(element 2: argument 1: "x" is not a whole number (32 bits))"},
        RefusalCase{"BadTimeTag", R"({"timetag":"0x10000000000000000","elements":[]})",
                    R"("timetag": "10000000000000000" is not up to 16 hex digits)"},
        RefusalCase{"BadArrival", R"({"arrived":"yesterday","address":"/a"})",
                    R"("arrived": "yesterday" is not an RFC 3339 time such as )"
                    R"("2027-01-03T07:45:29.123456789Z")"}),
    caseName);

TEST(RefusedJsonLine, BundlesNestedDeeperThanTheDecoderReads) {
  std::string line;
  std::string expected;
  for (int depth = 1; depth <= 33; ++depth) line += R"({"elements":[)";
  for (int depth = 1; depth <= 33; ++depth) line += "]}";
  // One prefix fewer than there are bundles: the 33rd is the one refused, and the 32 around it
  // each name it, or the bundle that holds it, as their element 1.
  for (int depth = 1; depth < 33; ++depth) expected += "element 1: ";
  const Result<JsonPacket> read = readJsonPacket(line);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message, expected + "bundles nested deeper than 32");
  // Taking away one opening and its closing "]}" leaves 32 levels, the deepest nesting that is
  // accepted.
  line.erase(0, std::string{R"({"elements":[)"}.size());
  line.erase(line.size() - 2);
  EXPECT_TRUE(readJsonPacket(line).ok());
}

TEST(RefusedJsonLine, ArraysNestedTooDeep) {
  // The list of "args" itself does not count towards the limit: 65 brackets inside it are refused
  // and 64 are taken.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const Result<JsonPacket> read = readJsonPacket(R"({"address":"/a","args":[)" + deep + "]}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Message, "arrays nested deeper than 64");
  const std::string allowed = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(readJsonPacket(R"({"address":"/a","args":[)" + allowed + "]}").ok());
}

// A line nested far deeper than any packet is refused like any other, on a bounded stack.
TEST(RefusedJsonLine, NestedAMillionDeep) {
  // The depth is tried in two places, as the whole line and as the value for an i tag. Both
  // messages shorten the value to a few brackets, so they don't grow with the input.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const Result<JsonPacket> top = readJsonPacket(deep);
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().Message, "[[[[...]]]] is not a JSON object");
  const Result<JsonPacket> argument =
      readJsonPacket(R"({"address":"/a","types":",i","args":[)" + deep + "]}");
  ASSERT_FALSE(argument.ok());
  EXPECT_EQ(argument.error().Message, "argument 1: [[[[...]]]] is not a whole number (32 bits)");
}

// A plain TEST may share its name with the parameterised fixture, because the table's cases run
// under a prefix such as DumpLines/JsonLine.
TEST(JsonLine, KeepsTheArrivalToTheNanosecond) {
  const Result<JsonPacket> read =
      readJsonPacket(R"({"arrived":"2027-01-03T07:45:29.123456789Z","address":"/a"})");
  ASSERT_TRUE(read.ok()) << read.error().Message;
  ASSERT_TRUE(read.value().Arrived.has_value());
  // The count is 1798962329 seconds followed by the nine digits of the fraction. Doubles of this
  // size are 256 apart, so a detour through floating point would lose the last digits.
  EXPECT_EQ(read.value().Arrived->time_since_epoch().count(), 1798962329123456789);
}

// With a filter, a message is kept only when its address matches, and a bundle only with the
// messages that match, as tessera-dump --match shows them.
TEST(JsonLine, KeepsOnlyTheMessagesTheFilterMatches) {
  // The reader gets a pointer to the compiled pattern, so this result must outlive the calls
  // below.
  const Result<AddressPattern> pattern = AddressPattern::compile("/a/*");
  ASSERT_TRUE(pattern.ok());
  const std::string bundle =
      R"({"timetag":"0x0000000000000001","elements":[{"address":"/a/x"},{"address":"/b"},)"
      R"({"elements":[{"address":"/b"}]},{"elements":[{"address":"/a/y"}]}]})";
  const Result<JsonPacket> read = readJsonPacket(bundle, &pattern.value());
  ASSERT_TRUE(read.ok()) << read.error().Message;
  // The message /b goes, and so does the nested bundle that held nothing else. The other nested
  // bundle stays with /a/y and the immediate time tag, as it names no time. Sizes are those of
  // what is left: 0x0c is 8 bytes of address and 4 of tags, and 0x20 is 16 bytes of bundle header,
  // a size field of 4 and a message of 12.
  EXPECT_EQ(hex(bytesOf(read.value())),
            hex(fromHex("23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 "
                        "00 00 00 0c 2f 61 2f 78 00 00 00 00 2c 00 00 00 "
                        "00 00 00 20 23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 "
                        "00 00 00 0c 2f 61 2f 79 00 00 00 00 2c 00 00 00")));
  // Filtering everything out is a success with an empty packet, not an error, so a caller has to
  // test for emptiness before using the bytes. A bundle that was empty from the start is dropped
  // too, although it gives a packet when no filter is set.
  for (const char* dropped :
       {R"({"address":"/b"})", R"({"elements":[{"address":"/b"}]})", R"({"elements":[]})"}) {
    const Result<JsonPacket> none = readJsonPacket(dropped, &pattern.value());
    ASSERT_TRUE(none.ok()) << none.error().Message;
    EXPECT_TRUE(none.value().Packet.empty()) << dropped;
  }
}

// Every packet the decoder takes, printed as a JSON line by the library's printer, reads back
// into its very bytes: random packets with every tag, arrays, texts that are not UTF-8, NaN
// payloads and nested bundles.
TEST(JsonLine, ReadsBackEveryPrintedPacketIntoItsVeryBytes) {
  // Fixed seeds repeat the same packets on each run, so a failure can be reproduced.
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 random(seed);
    // The generator carries on from one packet to the next; reaching a given packet again means
    // drawing all those before it from the same seed.
    for (int i = 0; i < 2000; ++i) {
      const std::string packet = test_support::randomPacket(random);
      // The span borrows the string's storage, so the packet must stay alive and unchanged while
      // it is in use.
      const std::span<const std::uint8_t> bytes{
          reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()};
      const Result<OSCPacketView> view = viewPacket(bytes);
      // A refusal here points at the generated packet, not at the JSON reader, which has not run
      // yet.
      ASSERT_TRUE(view.ok()) << "the test's packet is refused: " << view.error().Message << "\n"
                             << hex(packet);
      PrintOptions json;
      json.Format = PrintFormat::Json;
      // Declared inside the loop because appendPacket adds to the string it is given; one kept
      // from the last round would hold two lines.
      std::string line;
      ASSERT_TRUE(tessera::appendPacket(line, view.value(), json).ok());
      line.pop_back();  // its line feed
      const Result<JsonPacket> read = readJsonPacket(line);
      ASSERT_TRUE(read.ok()) << read.error().Message << "\n" << line;
      // Stops at the first mismatch, where an EXPECT could repeat the same fault for up to 6000
      // packets.
      ASSERT_EQ(hex(bytesOf(read.value())), hex(packet)) << line;
    }
  }
}

// One text for readUtcTime. Valid decides whether the count is compared at all.
struct TimeCase {
  std::string Name;
  std::string Text;
  long long Nanoseconds;  // since 1970; unused for a refusal
  bool Valid;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.Name; }

class UtcTimeText : public testing::TestWithParam<TimeCase> {};

TEST_P(UtcTimeText, ReadsRfc3339) {
  const TimeCase& c = GetParam();
  const Result<UtcTime> read = readUtcTime(c.Text);
  // The message is asked for only if there is an error, since this assertion also fails when a
  // text that should be refused was read.
  ASSERT_EQ(read.ok(), c.Valid) << (read.ok() ? "" : read.error().Message);
  if (c.Valid) {
    EXPECT_EQ(read.value().time_since_epoch().count(), c.Nanoseconds);
  }
}

// An offset is subtracted to get UTC: 01:00 at +01:00 and 23:30 at -00:30 both fall on the epoch
// and give 0. Times before 1970 count downwards, so the last nanosecond of 1969 is -1. A short
// fraction is filled up on the right, which makes .5 500000000 nanoseconds, and a tenth digit is
// refused instead of rounded. The year 3000 is well formed but refused: a signed 64-bit count of
// nanoseconds from 1970 ends in 2262.
INSTANTIATE_TEST_SUITE_P(
    Texts, UtcTimeText,
    testing::Values(TimeCase{"Epoch", "1970-01-01T00:00:00Z", 0, true},
                    TimeCase{"Nanoseconds", "2027-01-03T07:45:29.123456789Z", 1798962329123456789,
                             true},
                    TimeCase{"ShortFractionLowerCase", "1970-01-01t00:00:01.5z", 1500000000, true},
                    TimeCase{"OffsetEast", "1970-01-01T01:00:00+01:00", 0, true},
                    TimeCase{"OffsetWest", "1969-12-31T23:30:00-00:30", 0, true},
                    TimeCase{"BeforeTheEpoch", "1969-12-31T23:59:59.999999999Z", -1, true},
                    TimeCase{"LeapDay", "2028-02-29T00:00:00Z", 1835395200000000000, true},
                    TimeCase{"NoLeapDay", "2027-02-29T00:00:00Z", 0, false},
                    TimeCase{"SpaceForT", "2027-01-03 07:45:29Z", 0, false},
                    TimeCase{"TenDigits", "2027-01-03T07:45:29.1234567891Z", 0, false},
                    TimeCase{"NoZone", "2027-01-03T07:45:29", 0, false},
                    TimeCase{"EmptyFraction", "2027-01-03T07:45:29.Z", 0, false},
                    TimeCase{"Hour24", "2027-01-03T24:00:00Z", 0, false},
                    TimeCase{"Year3000", "3000-01-01T00:00:00Z", 0, false}),
    test_support::caseName);

}  // namespace
}  // namespace tessera::cli
