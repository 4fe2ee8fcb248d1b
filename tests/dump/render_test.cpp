// The lines tessera-dump prints for one packet, as text and as JSON, for packets written out
// byte by byte: every tag the views read, borders, arrays and nested bundles.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "hex.h"
#include "render.h"

namespace tessera::dump {
namespace {

using test_support::fromHex;

// Reads the bytes as a packet and gives the lines appendPacket adds for it. The one-character
// start is cut off again at the end: if appendPacket replaced the text and did not append to it,
// the cut would take the first character of the real output and the comparison would fail.
std::string printed(const std::string& bytes, OutputFormat format, std::string_view sender = {},
                    const AddressFilter& filter = {},
                    std::optional<cli::UtcTime> arrived = std::nullopt) {
  // The view is made over the caller's string, which outlives the call. The cast is needed because
  // std::string holds char and the span wants std::uint8_t.
  const Result<OSCPacketView> packet =
      viewPacket(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // A refused packet has no value to print, so the helper records the failure and returns before
  // value() is used.
  if (!packet) {
    ADD_FAILURE() << "the test's packet is refused: " << packet.error().Message;
    return {};
  }
  std::string out = "<";  // what was there before stays
  appendPacket(out, packet.value(), LineStart{sender, arrived}, format, filter);
  return out.substr(1);
}

// A bundle tagged immediately holding /a ,i 1 and a bundle at 2024-01-02 22:19:49.5 UTC that
// holds /b ,f 440.
const std::string kNestedBundle = fromHex(
    "2362756e 646c6500 00000000 00000001"
    "0000000c 2f610000 2c690000 00000001"
    "00000020 2362756e 646c6500 e93f0a85 80000000"
    "0000000c 2f620000 2c660000 43dc0000");

// Text carries its own line feeds, as a bundle prints several lines. Json is one line for a whole
// packet, and its line feed is added by the test.
struct PacketCase {
  std::string Name;
  std::string Bytes;
  std::string Text;
  std::string Json;
};

// Has to stay beside PacketCase, where googletest looks for it when it prints the parameter of a
// failing test.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.Name; }

class PacketLines : public testing::TestWithParam<PacketCase> {};

// Both formats are made from the same bytes, so a row also shows where they differ: the text "A"
// for a character is the number 65 in JSON.
TEST_P(PacketLines, ShowEveryValueExactly) {
  EXPECT_EQ(printed(GetParam().Bytes, OutputFormat::Text), GetParam().Text);
  EXPECT_EQ(printed(GetParam().Bytes, OutputFormat::Json), GetParam().Json + "\n");
}

// A 64-bit integer is quoted in JSON even when small, so -1 under tag h is "-1" but under i is -1.
// Time tags count from 1900: 0x83aa7e80 is 2208988800 seconds, the start of 1970, and the fraction
// 0x80000000 is half a second. A NaN shows its sign and mantissa bits: ff800001 is -nan(0x1). Text
// that is not UTF-8 becomes one hex object in JSON, while the text form escapes just the bad
// bytes. The raw strings with the delimiter j hold )" themselves, which would end a plain one.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketLines,
    testing::ValuesIn(std::vector<PacketCase>{
        {"OneInt", fromHex("2f610000 2c690000 00000001"), "/a ,i 1\n",
         R"({"address":"/a","types":",i","args":[1]})"},
        {"NoArguments", fromHex("2f610000 2c000000"), "/a ,\n",
         R"({"address":"/a","types":",","args":[]})"},
        {"NoTypeTags", fromHex("2f70696e 67000000"), "/ping\n",
         R"({"address":"/ping","types":"","args":[]})"},
        // The address fills its words: its NUL takes a word of its own.
        {"NoTypeTagsAfterAnAddressFillingItsWords", fromHex("2f616263 00000000"), "/abc\n",
         R"({"address":"/abc","types":"","args":[]})"},
        {"EveryEncoderTag",
         fromHex("2f616c6c 00000000 2c696866 64736272 54464e49 00000000"
                 "ffffffff 80000000 00000000 3f000000 80000000 00000000 78207900"
                 "00000003 01020300 102030ff"),
         R"(/all ,ihfdsbrTFNI -1 -9223372036854775808 0.5 -0 "x y" blob:010203 rgba:102030ff )"
         "true false nil infinitum\n",
         R"({"address":"/all","types":",ihfdsbrTFNI","args":[-1,"-9223372036854775808",0.5,)"
         R"(-0.0,"x y","010203",[16,32,48,255],true,false,null,"infinitum"]})"},
        {"ReceiverTagsAndAnArray",
         fromHex("2f780000 2c74636d 535b6966 5d000000 83aa7e80 80000000 00000041 00903c64"
                 "73796d00 00000007 7fc00001"),
         R"(/x ,tcmS[if] 1970-01-01T00:00:00.500000000Z (0x83aa7e8080000000) "A" midi:00903c64 )"
         R"("sym" [7 nan(0x400001)])"
         "\n",
         R"({"address":"/x","types":",tcmS[if]","args":["0x83aa7e8080000000",65,[0,144,60,100],)"
         R"j("sym",[7,"nan(0x400001)"]]})j"},
        {"EmptyAndNestedArrays", fromHex("2f650000 2c5b5d5b 5b695d5d 00000000 00000002"),
         "/e ,[][[i]] [] [[2]]\n", R"({"address":"/e","types":",[][[i]]","args":[[],[[2]]]})"},
        {"TextNotUtf8", fromHex("2f740000 2c737300 ff0a0000 c3a90000"),
         R"(/t ,ss "\xff\n" "é")"
         "\n",
         R"({"address":"/t","types":",ss","args":[{"hex":"ff0a"},"é"]})"},
        {"AddressWithASpace", fromHex("2f612062 00000000 2c000000"),
         R"("/a b" ,)"
         "\n",
         R"({"address":"/a b","types":",","args":[]})"},
        {"AddressWithALineFeedAndNotUtf8", fromHex("2f0aff00 2c000000"),
         R"("/\n\xff" ,)"
         "\n",
         R"({"address":{"hex":"2f0aff"},"types":",","args":[]})"},
        {"CharacterAboveAscii", fromHex("2f630000 2c630000 000000e9"),
         R"(/c ,c "\xe9")"
         "\n",
         R"({"address":"/c","types":",c","args":[233]})"},
        {"LongBlobAndEmptyBlob",
         fromHex("2f620000 2c626200 00000014 00010203 04050607 08090a0b 0c0d0e0f 10111213"
                 "00000000"),
         "/b ,bb blob:000102030405060708090a0b0c0d0e0f10111213 blob:\n",
         R"({"address":"/b","types":",bb","args":["000102030405060708090a0b0c0d0e0f10111213",""]})"},
        {"IntegerBorders",
         fromHex("2f690000 2c696968 68000000 7fffffff 80000000 7fffffff ffffffff"
                 "ffffffff ffffffff"),
         "/i ,iihh 2147483647 -2147483648 9223372036854775807 -1\n",
         R"({"address":"/i","types":",iihh","args":[2147483647,-2147483648,)"
         R"("9223372036854775807","-1"]})"},
        {"FloatsBeyondNumbers",
         fromHex("2f660000 2c666664 00000000 7f800000 ff800001"
                 "7ff00000 00000000"),
         "/f ,ffd inf -nan(0x1) inf\n",
         R"j({"address":"/f","types":",ffd","args":["inf","-nan(0x1)","inf"]})j"},
        {"NestedBundles", kNestedBundle,
         "#bundle immediately\n"
         "  /a ,i 1\n"
         "  #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
         "    /b ,f 440\n",
         R"({"timetag":"0x0000000000000001","time":"immediately","elements":[)"
         R"({"address":"/a","types":",i","args":[1]},)"
         R"({"timetag":"0xe93f0a8580000000","time":"2024-01-02T22:19:49.500000000Z","elements":[)"
         R"({"address":"/b","types":",f","args":[440.0]}]}]})"},
        {"EmptyBundle", fromHex("2362756e 646c6500 00000000 00000001"), "#bundle immediately\n",
         R"({"timetag":"0x0000000000000001","time":"immediately","elements":[]})"},
    }),
    test_support::caseName);

// The sender stands before the indentation, so the nesting still lines up behind a column of equal
// senders. In JSON it is the first key of the outermost object.
TEST(PacketLines, BeginWithTheSenderOnEveryLineAndInJsonOnce) {
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Text, "[::1]:9000"),
            "[::1]:9000 #bundle immediately\n"
            "[::1]:9000   /a ,i 1\n"
            "[::1]:9000   #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
            "[::1]:9000     /b ,f 440\n");
  EXPECT_EQ(printed(fromHex("2f610000 2c000000"), OutputFormat::Json, "127.0.0.1:57120"),
            R"({"from":"127.0.0.1:57120","address":"/a","types":",","args":[]})"
            "\n");
}

// The arrival goes first on every text line, before the sender, and after the sender in JSON,
// on the packet alone.
TEST(PacketLines, BeginWithTheArrivalOnEveryLineAndInJsonOnce) {
  // 1798962329 seconds after 1970 is 07:45:29 on 2027-01-03, and the remaining 42 nanoseconds must
  // appear as .000000042, with their leading zeros.
  const cli::UtcTime arrived{std::chrono::nanoseconds{1798962329000000042}};
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Text, "[::1]:9000", {}, arrived),
            "2027-01-03T07:45:29.000000042Z [::1]:9000 #bundle immediately\n"
            "2027-01-03T07:45:29.000000042Z [::1]:9000   /a ,i 1\n"
            "2027-01-03T07:45:29.000000042Z [::1]:9000   #bundle 2024-01-02T22:19:49.500000000Z "
            "(0xe93f0a8580000000)\n"
            "2027-01-03T07:45:29.000000042Z [::1]:9000     /b ,f 440\n");
  // "arrived" is when the packet was read and "time" is what the bundle's own time tag says. The
  // inner bundle and the messages repeat neither "from" nor "arrived".
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Json, "127.0.0.1:57120", {}, arrived),
            R"({"from":"127.0.0.1:57120","arrived":"2027-01-03T07:45:29.000000042Z",)"
            R"("timetag":"0x0000000000000001","time":"immediately","elements":[)"
            R"({"address":"/a","types":",i","args":[1]},)"
            R"({"timetag":"0xe93f0a8580000000","time":"2024-01-02T22:19:49.500000000Z",)"
            R"("elements":[{"address":"/b","types":",f","args":[440.0]}]}]})"
            "\n");
  // Without a sender the "from" key is left out altogether, and "arrived" opens the object.
  EXPECT_EQ(printed(fromHex("2f610000 2c000000"), OutputFormat::Json, {}, {}, arrived),
            R"({"arrived":"2027-01-03T07:45:29.000000042Z","address":"/a","types":",","args":[]})"
            "\n");
}

// The count is signed, so times before 1970 can be given too. In 64 bits, nanoseconds reach about
// 292 years to either side of 1970.
struct UtcTimeCase {
  std::string Name;
  long long Nanoseconds;  // since 1970
  std::string Text;
};

class ArrivalText : public testing::TestWithParam<UtcTimeCase> {};

// The "<" checks that appendUtcTime adds to the text it is given and keeps what stood there.
TEST_P(ArrivalText, IsRfc3339InUtcWithNineDigits) {
  std::string out = "<";
  cli::appendUtcTime(out, cli::UtcTime{std::chrono::nanoseconds{GetParam().Nanoseconds}});
  EXPECT_EQ(out, "<" + GetParam().Text);
}

// One nanosecond before 1970 has to round down to second -1 with the fraction 999999999; dividing
// toward zero would give second 0 and a negative fraction. 1835395200 seconds are exactly 21243
// days, which lands on 29 February 2028. The last row is one nanosecond short of midnight and must
// not be rounded up into the next day.
INSTANTIATE_TEST_SUITE_P(Times, ArrivalText,
                         testing::Values(UtcTimeCase{"Epoch", 0, "1970-01-01T00:00:00.000000000Z"},
                                         UtcTimeCase{"LastNanosecondBeforeTheEpoch", -1,
                                                     "1969-12-31T23:59:59.999999999Z"},
                                         UtcTimeCase{"LeapDay", 1835395200000000001,
                                                     "2028-02-29T00:00:00.000000001Z"},
                                         UtcTimeCase{"EndOfADay", 1798934399999999999,
                                                     "2027-01-02T23:59:59.999999999Z"}),
                         test_support::caseName);

// The filter is asked about message addresses, and a bundle is shown when a message inside it
// passes, at whatever depth. Here /b passes, so both bundles around it stay and /b keeps the
// indentation of its depth.
TEST(PacketLines, WithAFilterShowOnlyTheMessagesItTakesAndTheBundlesAroundThem) {
  const AddressFilter onlyB = [](std::string_view address) { return address == "/b"; };
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Text, {}, onlyB),
            "#bundle immediately\n"
            "  #bundle 2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)\n"
            "    /b ,f 440\n");
  // With /a left out, the inner bundle becomes the first element, and no comma may be left before
  // it.
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Json, {}, onlyB),
            R"({"timetag":"0x0000000000000001","time":"immediately","elements":[)"
            R"({"timetag":"0xe93f0a8580000000","time":"2024-01-02T22:19:49.500000000Z",)"
            R"("elements":[{"address":"/b","types":",f","args":[440.0]}]}]})"
            "\n");
  // The inner bundle holds /b alone, so it disappears as a whole and does not stay behind with an
  // empty "elements" list. A bundle that arrives empty is still printed when there is no filter,
  // as the EmptyBundle row shows.
  const AddressFilter onlyA = [](std::string_view address) { return address == "/a"; };
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Json, {}, onlyA),
            R"({"timetag":"0x0000000000000001","time":"immediately","elements":[)"
            R"({"address":"/a","types":",i","args":[1]}]})"
            "\n");
  const AddressFilter none = [](std::string_view) { return false; };
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Text, "x", none), "");
  EXPECT_EQ(printed(kNestedBundle, OutputFormat::Json, "x", none), "");
  EXPECT_EQ(printed(fromHex("2f610000 2c000000"), OutputFormat::Text, {}, none), "");
}

}  // namespace
}  // namespace tessera::dump
