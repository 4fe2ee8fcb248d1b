// tessera-dump's values as text and as JSON, each expectation written out as the dump must show
// it.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "case_name.h"
#include "values.h"

namespace tessera::dump {
namespace {

using namespace std::string_literals;

// Holds the bits and not a float, so that a NaN payload or a negative zero is given exactly.
struct FloatCase {
  std::string Name;
  std::uint32_t Bits;
  std::string Text;
  std::string Json;
};

// Found by the test framework through argument-dependent lookup; without it a failing case would
// be shown as raw bytes.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.Name; }

class Float32Value : public testing::TestWithParam<FloatCase> {};

TEST_P(Float32Value, IsWrittenInTheShortestFormThatKeepsItsBits) {
  const float value = std::bit_cast<float>(GetParam().Bits);
  // Starts with a character of its own, so the test fails if the function replaces the string
  // instead of adding to it.
  std::string text = "<";
  appendFloatText(text, value);
  EXPECT_EQ(text, "<" + GetParam().Text);
  std::string json = "<";
  appendFloatJson(json, value);
  EXPECT_EQ(json, "<" + GetParam().Json);
}

// The text picks the shorter form: 10000 ties with 1e+04 at five characters and stays in digits,
// 100000 loses to 1e+05. JSON adds ".0" to plain digits and quotes what JSON has no number for. A
// NaN shows its fraction bits unless just the quiet bit is set: 0xffc00001 leaves 0x400001, while
// 0x7fc00000 is plain nan.
INSTANTIATE_TEST_SUITE_P(
    Table, Float32Value,
    testing::ValuesIn(std::vector<FloatCase>{
        {"Tenth", 0x3dcccccd, "0.1", "0.1"},
        {"Whole", 0x43dc0000, "440", "440.0"},
        {"One", 0x3f800000, "1", "1.0"},
        // A whole number's digits, or its scientific form when that is shorter; on a tie, digits.
        {"WholeAsShortAsScientific", 0x461c4000, "10000", "10000.0"},
        {"WholeShorterScientific", 0x47c35000, "1e+05", "1e+05"},
        {"WholeShorterScientificWithDigits", 0x4b64e1c0, "1.5e+07", "1.5e+07"},
        {"WholeWithDigitsAsShortAsScientific", 0x4b3baee0, "12300000", "12300000.0"},
        {"NegativeWholeShorterScientific", 0xc9742400, "-1e+06", "-1e+06"},
        {"LargestWholeOfExactDigits", 0x4b7fffff, "16777215", "16777215.0"},
        {"WholeBeyondExactDigits", 0x4b800000, "16777216", "16777216.0"},
        {"Zero", 0x00000000, "0", "0.0"},
        {"NegativeZero", 0x80000000, "-0", "-0.0"},
        {"SmallestSubnormal", 0x00000001, "1e-45", "1e-45"},
        {"SmallestNormal", 0x00800000, "1.1754944e-38", "1.1754944e-38"},
        {"Largest", 0x7f7fffff, "3.4028235e+38", "3.4028235e+38"},
        {"NegativeLargest", 0xff7fffff, "-3.4028235e+38", "-3.4028235e+38"},
        {"Infinity", 0x7f800000, "inf", "\"inf\""},
        {"NegativeInfinity", 0xff800000, "-inf", "\"-inf\""},
        {"QuietNan", 0x7fc00000, "nan", "\"nan\""},
        {"NegativeQuietNan", 0xffc00000, "-nan", "\"-nan\""},
        {"SignallingNanPayload", 0x7f800001, "nan(0x1)", "\"nan(0x1)\""},
        {"NegativeQuietNanPayload", 0xffc00001, "-nan(0x400001)", "\"-nan(0x400001)\""},
        {"WidestPayload", 0x7fffffff, "nan(0x7fffff)", "\"nan(0x7fffff)\""},
        // The one float32 (with its negative) whose shortest digits, read as a double and
        // rounded to float32, give its neighbour: JSON has the double's digits instead.
        {"RoundedTwiceThroughDouble", 0x15ae43fd, "7.038531e-26", "7.038530691851209e-26"},
        {"NegativeRoundedTwiceThroughDouble", 0x95ae43fd, "-7.038531e-26",
         "-7.038530691851209e-26"},
    }),
    test_support::caseName);

struct DoubleCase {
  std::string Name;
  std::uint64_t Bits;
  std::string Text;
  std::string Json;
};

void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.Name; }

class Float64Value : public testing::TestWithParam<DoubleCase> {};

TEST_P(Float64Value, IsWrittenInTheShortestFormThatKeepsItsBits) {
  const double value = std::bit_cast<double>(GetParam().Bits);
  std::string text;
  appendDoubleText(text, value);
  EXPECT_EQ(text, GetParam().Text);
  std::string json;
  appendDoubleJson(json, value);
  EXPECT_EQ(json, GetParam().Json);
}

// Here -120000 has 7 characters and -1.2e+05 has 8, so the digits stay, while 1e+15 beats its own
// 16 digits. The NaN fraction has 52 bits: 0xfff800000000beef gives 0x800000000beef.
INSTANTIATE_TEST_SUITE_P(
    Table, Float64Value,
    testing::ValuesIn(std::vector<DoubleCase>{
        {"Tenth", 0x3fb999999999999a, "0.1", "0.1"},
        {"Whole", 0xc07b800000000000, "-440", "-440.0"},
        {"NegativeWholeWithDigitsShorterThanScientific", 0xc0fd4c0000000000, "-120000",
         "-120000.0"},
        {"WholeShorterScientific", 0x430c6bf526340000, "1e+15", "1e+15"},
        {"LargestWholeOfExactDigits", 0x433fffffffffffff, "9007199254740991", "9007199254740991.0"},
        {"NegativeZero", 0x8000000000000000, "-0", "-0.0"},
        {"SmallestSubnormal", 0x0000000000000001, "5e-324", "5e-324"},
        {"Largest", 0x7fefffffffffffff, "1.7976931348623157e+308", "1.7976931348623157e+308"},
        {"Infinity", 0x7ff0000000000000, "inf", "\"inf\""},
        {"QuietNan", 0x7ff8000000000000, "nan", "\"nan\""},
        {"NegativeQuietNan", 0xfff8000000000000, "-nan", "\"-nan\""},
        {"SignallingNanPayload", 0x7ff0000000000001, "nan(0x1)", "\"nan(0x1)\""},
        {"QuietNanPayload", 0xfff800000000beef, "-nan(0x800000000beef)",
         "\"-nan(0x800000000beef)\""},
    }),
    test_support::caseName);

struct TimeTagCase {
  std::string Name;
  std::uint64_t Value;
  std::string Text;
};

void PrintTo(const TimeTagCase& c, std::ostream* os) { *os << c.Name; }

class TimeTagValue : public testing::TestWithParam<TimeTagCase> {};

TEST_P(TimeTagValue, IsTheUtcTimeAndTheRawValue) {
  std::string text;
  appendTimeTagText(text, OSCTimeTag{GetParam().Value});
  EXPECT_EQ(text, GetParam().Text);
}

// The upper 32 bits are seconds since 1900, the lower a fraction in steps of 2^-32 s, cut down to
// whole nanoseconds: 5 is 1.16 ns and shows as 1. A seconds field with its top bit set is read as
// 1968 to 2036, one without it as 2036 to 2104, so 0 is the wrap. The value 1 gives a word and not
// a time.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTagValue,
    testing::ValuesIn(std::vector<TimeTagCase>{
        {"Immediately", 1, "immediately"},
        {"UnixEpoch", 0x83aa7e8000000000, "1970-01-01T00:00:00.000000000Z (0x83aa7e8000000000)"},
        {"HalfSecond", 0xe93f0a8580000000, "2024-01-02T22:19:49.500000000Z (0xe93f0a8580000000)"},
        {"LastTickOfALeapDay", 0xe98b98ffffffffff,
         "2024-02-29T23:59:59.999999999Z (0xe98b98ffffffffff)"},
        {"SmallestFraction", 0x83aa7e8000000005,
         "1970-01-01T00:00:00.000000001Z (0x83aa7e8000000005)"},
        {"WindowStart", 0x8000000000000000, "1968-01-20T03:14:08.000000000Z (0x8000000000000000)"},
        {"LastBeforeTheWrap", 0xffffffffffffffff,
         "2036-02-07T06:28:15.999999999Z (0xffffffffffffffff)"},
        {"Zero", 0, "2036-02-07T06:28:16.000000000Z (0x0000000000000000)"},
        {"WindowEnd", 0x7fffffff00000000, "2104-02-26T09:42:23.000000000Z (0x7fffffff00000000)"},
    }),
    test_support::caseName);

TEST(TextValue, IsQuotedAsTheToolQuotes) {
  const auto quoted = [](std::string_view text) {
    std::string out;
    appendQuotedText(out, text);
    return out;
  };
  EXPECT_EQ(quoted(""), R"("")");
  EXPECT_EQ(quoted("say \"hi\" \\ \xc3\xa9"), R"("say \"hi\" \\ é")");
  EXPECT_EQ(quoted("a\nb\x01\x7f"), R"("a\nb\x01\x7f")");
  // 0xff begins no UTF-8 character and 0xc3 at the end lacks its second byte, so both are written
  // as escapes, while the c3 a9 pair above stays as it is.
  EXPECT_EQ(quoted("\xff\xc3"), R"("\xff\xc3")");
}

TEST(BlobValue, ShowsEveryByteInHex) {
  std::string out;
  appendBlobText(out, {});
  EXPECT_EQ(out, "blob:");
  out.clear();
  // Fourteen bytes, some of them below 0x10 to show that the leading zero is kept.
  const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff, 0x10,
                                        0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x0a};
  appendBlobText(out, bytes);
  EXPECT_EQ(out, "blob:00017f80abff102030405060700a");
}

TEST(JsonText, IsAStringWhenUtf8AndHexOtherwise) {
  const auto json = [](std::string_view text) {
    std::string out;
    appendTextJson(out, text);
    return out;
  };
  EXPECT_EQ(json(""), R"("")");
  EXPECT_EQ(json("\xc3\xa9 \"q\" \\ /"), R"("é \"q\" \\ /")");
  // JSON demands escapes below 0x20, so 0x7f passes through as it is; the quoted text form above
  // writes it as an escape.
  EXPECT_EQ(json("\n\r\t\x01\x1f\x7f"s), "\"\\n\\r\\t\\u0001\\u001f\x7f\"");
  // Without the s suffix the view would be empty, as the literal would end at its zero byte.
  EXPECT_EQ(json("\x00"s), R"("\u0000")");
  // One bad byte turns the entire value into hex, the good 61 included.
  EXPECT_EQ(json("a\xff"), R"({"hex":"61ff"})");
  // A surrogate written in UTF-8 form is no UTF-8.
  EXPECT_EQ(json("\xed\xa0\x80"), R"({"hex":"eda080"})");
}

TEST(JsonInt64, IsADecimalString) {
  std::string out;
  appendInt64Json(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  // This is 2^53 + 1, which a double cannot hold: a reader that takes JSON numbers as doubles
  // would get 9007199254740992. Written as a string, the digits arrive unchanged.
  appendInt64Json(out, 9007199254740993);
  EXPECT_EQ(out, R"("-9223372036854775808" "9007199254740993")");
}

}  // namespace
}  // namespace tessera::dump
