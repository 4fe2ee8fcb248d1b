// What the writer writes, the views read back to the same values, and what the views read, the
// writer writes back byte for byte: one table of every tag, read both ways.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "case_name.h"
#include "hex.h"
#include "tessera/decode.h"
#include "tessera/print.h"
#include "tessera/writer.h"

namespace tessera {
namespace {

using test_support::hex;

// Writes the message the view holds through the writer, tag for tag.
void forward(OSCWriter& writer, const OSCMessageView& message) {
  // No argument count is passed on, so the writer keeps the tags at the far end of its memory
  // until the message is closed. The forwarded packets therefore also test moving them into place.
  writer.beginMessage(message.address());
  for (const OSCArgView arg : message) {
    switch (arg.tag()) {
      case 'i':
        writer.add(arg.int32());
        break;
      case 'h':
        writer.add(arg.int64());
        break;
      case 'f':
        writer.add(arg.float32());
        break;
      case 'd':
        writer.add(arg.float64());
        break;
      case 's':
        writer.add(arg.text());
        break;
      case 'S':
        // text() serves both 's' and 'S', so the OSCSymbol wrapper is needed to get the 'S' tag
        // back; without it the bytes would differ in the tag text.
        writer.add(OSCSymbol{arg.text()});
        break;
      case 'b':
        writer.add(arg.blob());
        break;
      case 'r':
        writer.add(arg.color());
        break;
      case 't':
        writer.add(arg.timeTag());
        break;
      case 'c':
        writer.add(OSCChar{arg.character()});
        break;
      case 'm':
        writer.add(OSCMidi{arg.midi()});
        break;
      case 'T':
      case 'F':
        writer.add(arg.boolean());
        break;
      case 'N':
        writer.add(kNil);
        break;
      case 'I':
        writer.add(kInfinitum);
        break;
      // Brackets come out of the view as arguments of their own, so nested arrays need no
      // recursion here; the writer keeps count of the open ones.
      case '[':
        writer.beginArray();
        break;
      default:  // ']'
        writer.endArray();
    }
  }
  writer.endMessage();
}

// Recurses through nested bundles, with messages ending the recursion. Element sizes are not
// copied from the view: the writer works them out again, so the byte comparison checks them too.
void forward(OSCWriter& writer, const OSCPacketView& packet) {
  if (packet.isMessage()) return forward(writer, packet.message());
  writer.beginBundle(packet.bundle().timeTag());
  for (const OSCPacketView element : packet.bundle()) forward(writer, element);
  writer.endBundle();
}

// One case for both directions: Write must produce Bytes, and Bytes must print as Read and come
// out of forward() unchanged.
struct RoundTrip {
  std::string Name;
  // Must finish exactly one packet, or written() returns an error text in place of the hex.
  std::function<void(OSCWriter&)> Write;
  std::string Bytes;  // hex
  std::string Read;   // the values as the views read them, printed
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its reports
// instead of a dump of the struct.
void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.Name; }

std::vector<std::uint8_t> bytesOf(const std::string& hexPairs) {
  const std::string bytes = test_support::fromHex(hexPairs);
  return {bytes.begin(), bytes.end()};
}

// A failed write comes back as text starting with "error: ", so a mismatch in the test shows the
// writer's own message beside the expected hex.
std::string written(const std::function<void(OSCWriter&)>& write) {
  std::array<std::uint8_t, 256> memory{};
  OSCWriter writer{memory};
  write(writer);
  // The span points into the local memory above, so it is turned into a string before the function
  // returns.
  const Result<std::span<const std::uint8_t>> bytes = writer.bytes();
  if (!bytes) return "error: " + bytes.error().Message;
  return hex(bytes.value());
}

class WriterAndViews : public testing::TestWithParam<RoundTrip> {};

TEST_P(WriterAndViews, ReadBackWhatTheWriterWrites) {
  // Asserted first, so that what is read below from the table's bytes is also what the writer
  // produced.
  ASSERT_EQ(written(GetParam().Write), GetParam().Bytes);
  const std::vector<std::uint8_t> bytes = bytesOf(GetParam().Bytes);
  const Result<OSCPacketView> packet = viewPacket(bytes);
  ASSERT_TRUE(packet.ok()) << packet.error().Message;
  std::string read;
  ASSERT_TRUE(appendPacket(read, packet.value()).ok());
  EXPECT_EQ(read, GetParam().Read);
}

TEST_P(WriterAndViews, WriteBackWhatTheViewsRead) {
  const std::vector<std::uint8_t> bytes = bytesOf(GetParam().Bytes);
  const Result<OSCPacketView> packet = viewPacket(bytes);
  ASSERT_TRUE(packet.ok()) << packet.error().Message;
  EXPECT_EQ(written([&](OSCWriter& writer) { forward(writer, packet.value()); }), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterAndViews,
    testing::ValuesIn(std::vector<RoundTrip>{
        {"time_tags",
         [](OSCWriter& w) {
           // The upper 32 bits are seconds and the lower 32 a binary fraction, so 0x80000000
           // prints as .500000000. Seconds of 0 have the top bit clear and count as after the 2036
           // wrap, as in timeTagToTimePoint, which gives 2036-02-07 and not 1900.
           w.message("/t", OSCTimeTag{0xe93f0a8580000000}, OSCTimeTag{0}, kImmediately);
         },
         "2f 74 00 00 2c 74 74 74 00 00 00 00 e9 3f 0a 85 80 00 00 00 "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
         "/t ,ttt 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000) "
         "2036-02-07T06:28:16.000000000Z (0x0000000000000000) immediately\n"},
        {"characters_of_every_kind",
         [](OSCWriter& w) { w.message("/c", OSCChar{'a'}, OSCChar{'\0'}, OSCChar{'\x80'}); },
         "2f 63 00 00 2c 63 63 63 00 00 00 00 00 00 00 61 00 00 00 00 00 00 00 80",
         "/c ,ccc \"a\" \"\\x00\" \"\\x80\"\n"},
        {"midi_messages",
         [](OSCWriter& w) {
           w.message("/m", OSCMidi{{0x00, 0x90, 0x3c, 0x64}}, OSCMidi{{0xff, 0xff, 0xff, 0xff}});
         },
         "2f 6d 00 00 2c 6d 6d 00 00 90 3c 64 ff ff ff ff", "/m ,mm midi:00903c64 midi:ffffffff\n"},
        {"symbols_and_texts",
         [](OSCWriter& w) { w.message("/s", OSCSymbol{"abc"}, "abc", OSCSymbol{"abcd"}); },
         "2f 73 00 00 2c 53 73 53 00 00 00 00 61 62 63 00 61 62 63 00 61 62 63 64 00 00 00 00",
         "/s ,SsS \"abc\" \"abc\" \"abcd\"\n"},
        {"arrays_nested_and_empty_among_every_tag",
         [](OSCWriter& w) {
           const std::uint8_t blob[] = {0xde, 0xad};
           // The 17 tags, brackets included, and the comma make 18 bytes, padded with NULs to 20.
           // The two-byte blob takes 8 bytes: 4 for its size, 2 of data and 2 of padding.
           w.beginMessage("/a")
               .add(1)
               .beginArray()
               .add(std::int64_t{-2})
               .beginArray()
               .endArray()
               .add(0.5f)
               .add(-0.25)
               .add(std::span<const std::uint8_t>{blob})
               .endArray()
               .beginArray()
               .add(OSCColor{1, 2, 3, 4})
               .add(true)
               .add(false)
               .add(kNil)
               .add(kInfinitum)
               .add(OSCTimeTag{2})
               .endArray()
               .endMessage();
         },
         "2f 61 00 00 2c 69 5b 68 5b 5d 66 64 62 5d 5b 72 54 46 4e 49 74 5d 00 00 "
         "00 00 00 01 ff ff ff ff ff ff ff fe 3f 00 00 00 bf d0 00 00 00 00 00 00 "
         "00 00 00 02 de ad 00 00 01 02 03 04 00 00 00 00 00 00 00 02",
         "/a ,i[h[]fdb][rTFNIt] 1 [-2 [] 0.5 -0.25 blob:dead] [rgba:01020304 true false nil "
         "infinitum 2036-02-07T06:28:16.000000000Z (0x0000000000000002)]\n"},
        {"new_tags_inside_nested_bundles",
         [](OSCWriter& w) {
           // The inner bundle has the same time tag as the outer one, which is allowed. Its size
           // field is 0x20: 16 bytes of bundle head, 4 for the size of "/b" and 12 for that
           // message.
           w.beginBundle(OSCTimeTag{0xe93f0a8580000000})
               .message("/a", kArrayBegin, OSCSymbol{"x"}, kArrayEnd)
               .beginBundle(OSCTimeTag{0xe93f0a8580000000})
               .message("/b", OSCChar{'z'})
               .endBundle()
               .endBundle();
         },
         "23 62 75 6e 64 6c 65 00 e9 3f 0a 85 80 00 00 00 "
         "00 00 00 10 2f 61 00 00 2c 5b 53 5d 00 00 00 00 78 00 00 00 "
         "00 00 00 20 23 62 75 6e 64 6c 65 00 e9 3f 0a 85 80 00 00 00 "
         "00 00 00 0c 2f 62 00 00 2c 63 00 00 00 00 00 7a",
         "#bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
         "  /a ,[S] [\"x\"]\n"
         "  #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
         "    /b ,c \"z\"\n"},
    }),
    test_support::caseName);

}  // namespace
}  // namespace tessera
