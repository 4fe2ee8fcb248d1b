// The packets on a byte stream, as both commands read standard input: the framing judged by the
// stream and never by a read, so every split of the same bytes into reads gives the same
// packets, lines and failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "common/packet_reader.h"
#include "cut_source.h"
#include "hex.h"

namespace tessera::cli {
namespace {

using test_support::CutSource;
using test_support::fromHex;
using namespace std::string_literals;

// /a ,i 1 and /b ,f 440.
const std::string kA = fromHex("2f610000 2c690000 00000001");
// Both packets are 12 bytes and hold neither 0xC0 nor 0xDB, so the cases can frame them without
// escaping. Keep that true when changing them, since slip() below escapes nothing.
const std::string kB = fromHex("2f620000 2c660000 43dc0000");

// Puts an END on both sides and leaves the packet's bytes as they are. Two results joined
// therefore have two ENDs back to back, an empty frame in between that gets no number: slip(kA) +
// slip(kB) is expected as frames 1 and 2.
std::string slip(const std::string& packet) { return "\xc0" + packet + "\xc0"; }

// Notes everything the reader gives, one line each, in order.
class Recorder : public PacketHandler {
 public:
  // The bytes are copied into the event by their length, so NULs inside a packet are kept and the
  // record does not depend on the span after the call. Returning success lets the reading go on to
  // the next packet.
  Status packet(std::span<const std::uint8_t> bytes, PacketPlace place) override {
    Events.push_back("packet " + place.name() + ": " + std::string{bytes.begin(), bytes.end()});
    return success();
  }
  // Success here means that the loss is accepted and the stream continues, which is why the cases
  // can expect a frame 3 after a lost frame 2. A failure that ends the stream is not noted here:
  // it comes back from readToEnd.
  Status lostFrame(const Error& why) override {
    Events.push_back("lost " + why.Message);
    return success();
  }
  // The word "skipped" in front is the recorder's own mark. The reader's line has the word too, so
  // an expected event reads "skipped standard input: skipped 7 bytes ...".
  void notice(std::string_view line) override { Events.push_back("skipped " + std::string{line}); }
  std::vector<std::string> Events;
};

// One stream and all that must come of it, however its bytes are split into reads.
struct StreamCase {
  std::string Name;
  Framing Given;
  std::string Bytes;
  // Compared whole and in order. When the stream fails, the packets given before the failure still
  // belong here, as frame 1 does in FrameCutShort.
  std::vector<std::string> Events;
  std::string Failure;  // empty: the stream reads to its end
  bool Device = false;  // a device's line, such as a serial port
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter with it. Without it a
// failing case would show as a dump of the struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

// What one reading gave, in the same two parts as a StreamCase, so that both can be compared field
// by field.
struct Outcome {
  std::vector<std::string> Events;
  std::string Failure;
};

// Source, reader and recorder are new in each call, so nothing that one split leaves behind can
// reach the next. The cuts come first, and whatever follows them is read in pieces of rest bytes.
Outcome readWith(const StreamCase& c, std::vector<std::size_t> cuts, std::size_t rest) {
  CutSource source(c.Bytes, std::move(cuts), rest);
  // The bound of 64 is small enough for the cases to stand right on it: a raw packet of 64 bytes
  // is taken and one of 65 is refused.
  PacketReader reader(c.Given, 64, "standard input", c.Device);
  Recorder recorder;
  const Status read = readToEnd(source, reader, recorder);
  // The error is asked for only when the read failed, and an empty text stands for success, as in
  // StreamCase::Failure.
  return {recorder.Events, read ? "" : read.error().Message};
}

class StreamSplits : public testing::TestWithParam<StreamCase> {};

TEST_P(StreamSplits, GiveTheSamePacketsAndFailureForEveryCutAndOneByteReads) {
  const StreamCase& c = GetParam();
  // The description of the split goes into each message, because the same two comparisons run for
  // many splits of one case.
  const auto expect = [&c](const Outcome& got, const std::string& how) {
    EXPECT_EQ(got.Events, c.Events) << how;
    EXPECT_EQ(got.Failure, c.Failure) << how;
  };
  expect(readWith(c, {}, 65536), "one read");
  expect(readWith(c, {}, 1), "reads of one byte");
  // A cut at 0 or at the full size would split nothing, so both are left out. A 12-byte stream
  // gets the cuts 1 to 11, and the empty stream gets none, as 1 < 0 is false.
  for (std::size_t cut = 1; cut < c.Bytes.size(); ++cut) {
    expect(readWith(c, {cut}, 65536), "cut at byte " + std::to_string(cut));
  }
}

const std::string kBootLine = "Ready\r\n";
// 12 bytes of head and 60 of blob make 72, over the bound of 64 given in readWith. The size field
// agrees with the blob: 0x3c is 60.
const std::string kTooLarge = fromHex("2f610000 2c620000 0000003c") + std::string(60, 'x');

// Rows come in pairs that differ in one condition. An oversized frame costs a device that frame
// alone, but ends any other stream with a failure. Bytes before the first END are noise on a
// device and frame 1 elsewhere. A lost frame keeps its number, so the packet after a lost frame 2
// is frame 3. An empty SLIP frame is passed over without a number, while a size prefix of 0 gives
// an empty packet that counts as a frame. Literals that hold a NUL need the s suffix, or they
// would end there.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamSplits,
    testing::Values(
        StreamCase{"RawPacket", Framing::ByFirstByte, kA, {"packet standard input: " + kA}, ""},
        StreamCase{"RawPacketHoldingEnd",
                   Framing::ByFirstByte,
                   "/a\0\0,b\0\0\0\0\0\x02\xc0\xc0\0\0"s,
                   {"packet standard input: /a\0\0,b\0\0\0\0\0\x02\xc0\xc0\0\0"s},
                   ""},
        StreamCase{
            "SlipFrames",
            Framing::ByFirstByte,
            slip(kA) + slip(kB),
            {"packet standard input, frame 1: " + kA, "packet standard input, frame 2: " + kB},
            ""},
        StreamCase{
            "SlipFramesClosedOnlyByEnd",
            Framing::ByFirstByte,
            "\xc0" + kA + "\xc0" + kB + "\xc0",
            {"packet standard input, frame 1: " + kA, "packet standard input, frame 2: " + kB},
            ""},
        StreamCase{"SlipEscapes",
                   Framing::Slip,
                   "\xc0/\xdb\xdc\xdb\xdd\xc0"s,
                   {"packet standard input, frame 1: /\xc0\xdb"},
                   ""},
        StreamCase{"BadEscapeLosesItsFrameAlone",
                   Framing::ByFirstByte,
                   slip(kA) + "\xc0/a\xdb\x01\xc0"s + slip(kB),
                   {"packet standard input, frame 1: " + kA,
                    "lost standard input, frame 2: SLIP escape followed by 0x01",
                    "packet standard input, frame 3: " + kB},
                   ""},
        StreamCase{
            "BootLineBeforeTheFirstFrameOfADevice",
            Framing::Slip,
            kBootLine + slip(kA) + slip(kB),
            {"skipped standard input: skipped 7 bytes outside any SLIP frame: "
             "\"Ready\\r\\n\"",
             "packet standard input, frame 1: " + kA, "packet standard input, frame 2: " + kB},
            "",
            true},
        StreamCase{
            "LongBootLineShownByItsStart",
            Framing::Slip,
            std::string(70, 'x') + slip(kA),
            {"skipped standard input: skipped 70 bytes outside any SLIP frame, beginning \"" +
                 std::string(64, 'x') + "\"",
             "packet standard input, frame 1: " + kA},
            "",
            true},
        StreamCase{"OnlyNoiseOnADevice",
                   Framing::Slip,
                   kBootLine,
                   {"skipped standard input: skipped 7 bytes outside any SLIP frame: "
                    "\"Ready\\r\\n\""},
                   "no OSC packet on standard input: its SLIP frames are all empty",
                   true},
        StreamCase{
            "BytesBeforeTheFirstEndAreAFrameOffADevice",
            Framing::Slip,
            kA + slip(kB),
            {"packet standard input, frame 1: " + kA, "packet standard input, frame 2: " + kB},
            ""},
        StreamCase{"OversizedFrameOnADeviceCostsItsFrameAlone",
                   Framing::Slip,
                   slip(kA) + slip(kTooLarge) + slip(kB),
                   {"packet standard input, frame 1: " + kA,
                    "lost standard input, frame 2: SLIP frame larger than 64 bytes",
                    "packet standard input, frame 3: " + kB},
                   "",
                   true},
        StreamCase{"OnlyEmptyFrames",
                   Framing::ByFirstByte,
                   "\xc0\xc0\xc0",
                   {},
                   "no OSC packet on standard input: its SLIP frames are all empty"},
        StreamCase{
            "Empty", Framing::SizePrefix, "", {}, "no OSC packet on standard input: it is empty"},
        StreamCase{"FrameCutShort",
                   Framing::ByFirstByte,
                   slip(kA) + "\xc0" + kB,
                   {"packet standard input, frame 1: " + kA},
                   "standard input, frame 2: SLIP frame cut short: the input ends before its END"},
        StreamCase{"FrameBeyondTheBound",
                   Framing::ByFirstByte,
                   slip(kA) + slip(kTooLarge) + slip(kB),
                   {"packet standard input, frame 1: " + kA},
                   "standard input, frame 2: SLIP frame larger than 64 bytes"},
        StreamCase{"RawPacketBeyondTheBound",
                   Framing::ByFirstByte,
                   std::string(65, '/'),
                   {},
                   "standard input holds more than 64 bytes, too many for one packet (see "
                   "--max-frame)"},
        StreamCase{"RawPacketAtTheBound",
                   Framing::ByFirstByte,
                   std::string(64, '#'),
                   {"packet standard input: " + std::string(64, '#')},
                   ""},
        StreamCase{"TextIsRefusedByItsFirstByte",
                   Framing::ByFirstByte,
                   "NAME:\n   tessera",
                   {},
                   "standard input is not an OSC packet: it begins with 0x4e, where a packet "
                   "begins with / or # and SLIP frames with 0xc0"},
        StreamCase{"TextReadRawWhenAsked",
                   Framing::Raw,
                   "NAME:\n",
                   {"packet standard input: NAME:\n"},
                   ""},
        StreamCase{"SizePrefixedFrames",
                   Framing::SizePrefix,
                   "\0\0\0\x0c"s + kA + "\0\0\0\0"s + "\0\0\0\x0c"s + kB,
                   {"packet standard input, frame 1: " + kA,
                    "packet standard input, frame 2: ", "packet standard input, frame 3: " + kB},
                   ""},
        StreamCase{"SizePrefixCutShort",
                   Framing::SizePrefix,
                   "\0\0\0\x0c"s + kA + "\0\0"s,
                   {"packet standard input, frame 1: " + kA},
                   "standard input, frame 2: size-prefixed frame cut short: the input ends "
                   "inside its size"}),
    test_support::caseName);

// A raw message of 70,000 bytes, a blob of END bytes, read as a pipe gives it: its second read,
// of at most 65,536 bytes, begins with 0xC0. The framing is the stream's, decided once.
TEST(LargeRawPacket, IsOnePacketWhateverItsLaterReadsBeginWith) {
  // The 16 bytes around the blob are 8 of address and type tags, 4 of size and 4 zero bytes at the
  // end, which leaves 69,984 for the blob.
  const std::size_t blobSize = 70'000 - 16;
  std::string packet = fromHex("2f610000 2c620000");
  // The size goes in big-endian, highest byte first: 69,984 is 0x00011160, written as 00 01 11 60.
  packet += {static_cast<char>(blobSize >> 24), static_cast<char>((blobSize >> 16) & 0xff),
             static_cast<char>((blobSize >> 8) & 0xff), static_cast<char>(blobSize & 0xff)};
  packet += std::string(blobSize, '\xc0');
  packet += std::string(4, '\0');
  ASSERT_EQ(packet.size(), 70'000u);
  // The blob fills bytes 12 to 69,995, so byte 65,536 lies within it. This check keeps the test
  // meaningful: with another byte here, a reader that judged the framing anew at each read could
  // pass.
  ASSERT_EQ(packet[65536], '\xc0');
  // Reads of one byte, reads as a pipe gives them, and one cut at each byte around the first
  // read's end, the rest in reads as a pipe gives them.
  std::vector<std::pair<std::vector<std::size_t>, std::size_t>> splits{{{}, 1}, {{}, 65536}};
  // Eleven cuts, five or six bytes to either side of 65,536, join the two plain splits above.
  for (std::size_t cut = 65530; cut <= 65540; ++cut) splits.push_back({{cut}, 65536});
  for (const auto& [cuts, piece] : splits) {
    CutSource source(packet, cuts, piece);
    // The default bound is used because the packet is far over the 64 bytes of the table's cases.
    PacketReader reader(Framing::ByFirstByte, kDefaultMaxPacket, "standard input");
    Recorder recorder;
    const Status read = readToEnd(source, reader, recorder);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful read.
    EXPECT_TRUE(read) << read.error().Message;
    // Exactly one event, and without a frame number: the 0xC0 bytes neither split the packet nor
    // turn it into frames.
    EXPECT_EQ(recorder.Events, std::vector<std::string>{"packet standard input: " + packet})
        << "reads of " << piece << (cuts.empty() ? "" : ", cut at " + std::to_string(cuts[0]));
  }
}

TEST(FramingOption, NamesTheThreeFramingsAndTheBound) {
  EXPECT_EQ(framingNamed("raw"), Framing::Raw);
  EXPECT_EQ(framingNamed("slip"), Framing::Slip);
  EXPECT_EQ(framingNamed("size"), Framing::SizePrefix);
  // Names are compared with their case, so capitals name no framing.
  EXPECT_EQ(framingNamed("SLIP"), std::nullopt);
  // The bound runs from 16 to 2147483647, both included. The list below begins with the two values
  // just outside, 15 and 2147483648.
  EXPECT_EQ(maxPacketFrom("16"), 16u);
  EXPECT_EQ(maxPacketFrom("2147483647"), 2147483647u);
  // Apart from those two, the text is refused for its form: it must be digits alone, so an empty
  // text, an exponent, a sign and a trailing space give no value.
  for (const char* refused : {"15", "2147483648", "", "1e6", "+16", "16 "}) {
    EXPECT_EQ(maxPacketFrom(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace tessera::cli
