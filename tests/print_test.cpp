// Printing packets from the library: into a caller's buffer (its size told, nothing written past
// it, nothing allocated), appended to a string, with a command's own fields around the lines, and
// the values that are easy to get wrong, each expectation written out by hand.
#include "tessera/print.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_hooks.h"
#include "case_name.h"
#include "hex.h"
#include "tessera/decode.h"

namespace tessera {
namespace {

using test_support::fromHex;

// The view of bytes the caller keeps alive.
OSCPacketView viewOf(const std::string& bytes) {
  const Result<OSCPacketView> packet =
      viewPacket(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(packet.ok()) << "the test's packet is refused: " << packet.error().Message;
  return packet.value();
}

std::string printed(const std::string& bytes, const PrintOptions& options = {}) {
  std::string out = "<";  // what was there before stays
  const Status done = appendPacket(out, viewOf(bytes), options);
  EXPECT_TRUE(done.ok());
  return out.substr(1);
}

// A bundle tagged immediately holding /a ,i 1 and a bundle at 2024-01-02 22:19:49.5 UTC that
// holds /b ,f 440.
const std::string kNestedBundle = fromHex(
    "2362756e 646c6500 00000000 00000001"
    "0000000c 2f610000 2c690000 00000001"
    "00000020 2362756e 646c6500 e93f0a85 80000000"
    "0000000c 2f620000 2c660000 43dc0000");

const std::string kNestedBundleText =
    "#bundle immediately\n"
    "  /a ,i 1\n"
    "  #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
    "    /b ,f 440\n";

// --- Into the caller's buffer -----------------------------------------------------------------

constexpr char kGuard = '\x5a';

// In every room from none to a little more than the lines need: the size is the lines' size,
// the lines are written when they fit, nothing is written past the room, nothing is allocated.
void expectPrintsInEveryRoom(const std::string& bytes, const PrintOptions& options,
                             const std::string& expected) {
  const OSCPacketView packet = viewOf(bytes);
  for (std::size_t room = 0; room <= expected.size() + 8; ++room) {
    std::vector<char> memory(room + 16, kGuard);
    const std::size_t before = allocation_hooks::count();
    const std::size_t size = printPacket(std::span{memory}.first(room), packet, options);
    EXPECT_EQ(allocation_hooks::count(), before) << "room " << room << ": printing allocated";
    ASSERT_EQ(size, expected.size()) << "room " << room;
    for (std::size_t i = room; i < memory.size(); ++i) {
      ASSERT_EQ(memory[i], kGuard) << "room " << room << ": byte " << i << " written";
    }
    if (size <= room) {
      EXPECT_EQ(std::string_view(memory.data(), size), expected) << "room " << room;
    }
  }
}

TEST(PrintIntoABuffer, GivesTheSizeAndWritesOnlyWhatFits) {
  expectPrintsInEveryRoom(kNestedBundle, {}, kNestedBundleText);
  PrintOptions json;
  json.Format = PrintFormat::Json;
  expectPrintsInEveryRoom(
      kNestedBundle, json,
      R"({"timetag":"0x0000000000000001","time":"immediately","elements":[)"
      R"({"address":"/a","types":",i","args":[1]},)"
      R"({"timetag":"0xe93f0a8580000000","time":"2024-01-02T22:19:49.500000000Z","elements":[)"
      R"({"address":"/b","types":",f","args":[440.0]}]}]})"
      "\n");
}

// Every tag, an array among them, in both forms: no value's printer allocates or writes past the
// room.
TEST(PrintIntoABuffer, EveryTagInBothFormsInEveryRoom) {
  const std::string bytes = fromHex(
      "2f650000 2c666473 53636d74 5b62695d 72544e46 49680000"  // /e ,fdsScmt[bi]rTNFIh
      "43dc0000 bfd00000 00000000 c3a90000 01000000 000000e9 00903c64"
      "e93f0a85 80000000 00000002 dead0000 ffffffff 01020304 80000000 00000000");
  expectPrintsInEveryRoom(bytes, {},
                          "/e ,fdsScmt[bi]rTNFIh 440 -0.25 \"\xc3\xa9\" \"\\x01\" \"\\xe9\" "
                          "midi:00903c64 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000) "
                          "[blob:dead -1] rgba:01020304 true nil false infinitum "
                          "-9223372036854775808\n");
  PrintOptions json;
  json.Format = PrintFormat::Json;
  expectPrintsInEveryRoom(bytes, json,
                          R"({"address":"/e","types":",fdsScmt[bi]rTNFIh","args":[440.0,-0.25,)"
                          "\"\xc3\xa9\","
                          R"("\u0001",233,[0,144,60,100],"0xe93f0a8580000000",["dead",-1],)"
                          R"([1,2,3,4],true,null,false,"infinitum","-9223372036854775808"]})"
                          "\n");
#if defined(__cpp_lib_to_chars)
  // A float32 that is not whole is read back to be checked; where the standard library reads
  // decimals itself, that too allocates nothing.
  char room[kMaxPrintedValueSize];
  const std::size_t before = allocation_hooks::count();
  const std::size_t size = printFloatJson(room, 0.1f);
  EXPECT_EQ(allocation_hooks::count(), before);
  EXPECT_EQ(std::string_view(room, size), "0.1");
#endif
}

// No memory at all (a null pointer), as when asking only for the size; empty pieces included.
TEST(PrintIntoABuffer, IntoNoMemoryGivesTheSizeAlone) {
  const std::string bytes = fromHex("2f610000 2c736200 00000000 00000000");
  EXPECT_EQ(printPacket(std::span<char>{}, viewOf(bytes)),
            std::string_view{"/a ,sb \"\" blob:\n"}.size());
}

TEST(PrintIntoABuffer, TextsThatGrowWhenQuotedAreCountedWhole) {
  // Each byte of a text that is not UTF-8 takes four characters.
  const std::string bytes = fromHex("2f740000 2c730000 ffffffff ffffff00");
  expectPrintsInEveryRoom(bytes, {},
                          R"(/t ,s "\xff\xff\xff\xff\xff\xff\xff")"
                          "\n");
}

TEST(PrintIntoABuffer, ValuesAloneGiveTheirSize) {
  char room[4];
  EXPECT_EQ(printFloatText(room, 0.1f), 3u);
  EXPECT_EQ(std::string_view(room, 3), "0.1");
  EXPECT_EQ(printTimeTagText(room, OSCTimeTag{0}),
            std::string_view{"2036-02-07T06:28:16.000000000Z (0x0000000000000000)"}.size());
  EXPECT_EQ(printQuotedText(std::span<char>{}, "a\nb"), 6u);
  char exact[6];
  ASSERT_EQ(printQuotedText(exact, "a\nb"), 6u);
  EXPECT_EQ(std::string_view(exact, 6), R"("a\nb")");
  // A value that ends in a word, not a character, in a room that it fills exactly.
  char blob[5];
  ASSERT_EQ(printBlobText(blob, {}), 5u);
  EXPECT_EQ(std::string_view(blob, 5), "blob:");
}

// --- A command's own fields -------------------------------------------------------------------

TEST(PrintFields, APrefixStartsEveryLineBeforeTheIndentation) {
  PrintOptions options;
  options.LinePrefix = "12.5 127.0.0.1:9000 ";
  EXPECT_EQ(printed(kNestedBundle, options),
            "12.5 127.0.0.1:9000 #bundle immediately\n"
            "12.5 127.0.0.1:9000   /a ,i 1\n"
            "12.5 127.0.0.1:9000   #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
            "12.5 127.0.0.1:9000     /b ,f 440\n");
}

TEST(PrintFields, JsonMembersComeFirstInThePacketAloneAndNotInText) {
  PrintOptions options;
  options.Format = PrintFormat::Json;
  options.JsonMembers = R"("from":"[::1]:9000","arrived":"12.5")";
  options.LinePrefix = "never in JSON ";
  EXPECT_EQ(printed(fromHex("2362756e 646c6500 00000000 00000001 0000000c 2f610000 2c690000 "
                            "00000001"),
                    options),
            R"({"from":"[::1]:9000","arrived":"12.5","timetag":"0x0000000000000001",)"
            R"("time":"immediately","elements":[{"address":"/a","types":",i","args":[1]}]})"
            "\n");
  options.Format = PrintFormat::Text;
  options.JsonMembers = R"("from":"x")";
  options.LinePrefix = {};
  EXPECT_EQ(printed(fromHex("2f610000 2c000000"), options), "/a ,\n");
}

TEST(PrintFields, TheFilterKeepsMatchingMessagesAndTheBundlesAroundThem) {
  const AddressFilter onlyB = [](std::string_view address) { return address == "/b"; };
  PrintOptions options;
  options.Filter = &onlyB;
  EXPECT_EQ(printed(kNestedBundle, options),
            "#bundle immediately\n"
            "  #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
            "    /b ,f 440\n");
  const AddressFilter none = [](std::string_view) { return false; };
  options.Filter = &none;
  EXPECT_EQ(printed(kNestedBundle, options), "");
  // An empty filter, like none at all, prints every message.
  const AddressFilter empty;
  options.Filter = &empty;
  EXPECT_EQ(printed(kNestedBundle, options), kNestedBundleText);
}

TEST(PrintToAString, AppendsAfterWhatIsThereAndGrowsForLongLines) {
  const std::string longText(300, '\x01');
  std::string bytes = "/t";
  bytes += std::string(2, '\0');
  bytes += ",s";
  bytes += std::string(2, '\0');
  bytes += longText;
  bytes += std::string(4, '\0');
  std::string expected = "/t ,s \"";
  for (std::size_t i = 0; i < longText.size(); ++i) expected += "\\x01";
  expected += "\"\n";
  std::string out = "before\n";
  ASSERT_TRUE(appendPacket(out, viewOf(bytes)).ok());
  EXPECT_EQ(out, "before\n" + expected);
}

// Whichever allocation fails, growing for the first pass or again for longer lines, the string
// is left as it was and the error is "out of memory"; once none fails, the lines are appended.
TEST(PrintToAString, WhenMemoryRunsOutLeavesTheStringAsItWas) {
  std::string bytes = fromHex("2f740000 2c730000");
  bytes += std::string(300, '\x01');
  bytes += std::string(4, '\0');
  std::string expected = "/t ,s \"";
  for (int i = 0; i < 300; ++i) expected += "\\x01";
  expected += "\"\n";
  const OSCPacketView packet = viewOf(bytes);
  for (std::size_t succeeding = 0;; ++succeeding) {
    SCOPED_TRACE(testing::Message() << "after " << succeeding << " allocations");
    std::string out = "before";
    allocation_hooks::failAfter(succeeding);
    const Status done = appendPacket(out, packet);
    const bool failed = allocation_hooks::failed();
    allocation_hooks::disarm();
    if (!failed) {
      ASSERT_TRUE(done.ok());
      EXPECT_EQ(out, "before" + expected);
      EXPECT_GE(succeeding, 2u) << "the lines are longer than the first pass's room";
      break;
    }
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.code(), ErrorCode::OutOfMemory);
    EXPECT_EQ(done.error().Message, "out of memory");
    EXPECT_EQ(out, "before");
  }
}

// --- Values easy to get wrong, through whole packets ------------------------------------------

struct ValueCase {
  std::string Name;
  std::string Bytes;
  std::string Text;
  std::string Json;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.Name; }

class PrintedValues : public testing::TestWithParam<ValueCase> {};

TEST_P(PrintedValues, AreExactInBothForms) {
  EXPECT_EQ(printed(GetParam().Bytes), GetParam().Text + "\n");
  PrintOptions json;
  json.Format = PrintFormat::Json;
  EXPECT_EQ(printed(GetParam().Bytes, json), GetParam().Json + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrintedValues,
    testing::ValuesIn(std::vector<ValueCase>{
        {"DoubleNanPayloadsAndNegativeZero",
         fromHex("2f640000 2c646464 00000000 7ff00000 00000001 fff80000 0000beef"
                 "80000000 00000000"),
         "/d ,ddd nan(0x1) -nan(0x800000000beef) -0",
         R"j({"address":"/d","types":",ddd","args":["nan(0x1)","-nan(0x800000000beef)",-0.0]})j"},
        // Its shortest digits, read as a double and then rounded to float32, land on the
        // neighbouring float32: JSON gives the double's own digits instead.
        {"Float32RoundedTwiceThroughADouble", fromHex("2f660000 2c660000 15ae43fd"),
         "/f ,f 7.038531e-26", R"({"address":"/f","types":",f","args":[7.038530691851209e-26]})"},
        {"Subnormals", fromHex("2f730000 2c666400 00000001 000fffff ffffffff"),
         "/s ,fd 1e-45 2.225073858507201e-308",
         R"({"address":"/s","types":",fd","args":[1e-45,2.225073858507201e-308]})"},
        // Quoted text escapes; a JSON string escapes only what JSON must.
        {"ControlCharactersAndDelete", fromHex("2f630000 2c730000 01091b7f 225c0000"),
         R"(/c ,s "\x01\t\x1b\x7f\"\\")",
         R"j({"address":"/c","types":",s","args":["\u0001\t\u001b)j"
         "\x7f"
         R"j(\"\\"]})j"},
        {"CharactersThatAreNotPrintable", fromHex("2f750000 2c730000 c285e280 8bf3a080 81000000"),
         R"(/u ,s "\u0085\u200b\U000e0001")",
         "{\"address\":\"/"
         "u\",\"types\":\",s\",\"args\":[\"\xc2\x85\xe2\x80\x8b\xf3\xa0\x80\x81\"]}"},
        {"SymbolNotUtf8AndEmpty", fromHex("2f730000 2c535300 c3280000 00000000"),
         R"(/s ,SS "\xc3(" "")", R"({"address":"/s","types":",SS","args":[{"hex":"c328"},""]})"},
        {"EmptyBlobInAnArray", fromHex("2f620000 2c5b625d 00000000 00000000"), "/b ,[b] [blob:]",
         R"({"address":"/b","types":",[b]","args":[[""]]})"},
        // The seconds field below 0x80000000 is after NTP's 2036 wrap.
        {"TimeTagsAroundThe2036Wrap",
         fromHex("2f740000 2c747400 ffffffff ffffffff 00000000 80000000"),
         "/t ,tt 2036-02-07T06:28:15.999999999Z (0xffffffffffffffff) "
         "2036-02-07T06:28:16.500000000Z (0x0000000080000000)",
         R"({"address":"/t","types":",tt","args":["0xffffffffffffffff","0x0000000080000000"]})"},
        {"CharacterNulAndQuote", fromHex("2f630000 2c636300 00000000 00000022"),
         R"(/c ,cc "\x00" "\"")", R"({"address":"/c","types":",cc","args":[0,34]})"},
    }),
    test_support::caseName);

}  // namespace
}  // namespace tessera
