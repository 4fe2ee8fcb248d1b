// The number and hexadecimal syntax of argument texts: what is accepted, where the ranges end,
// and how floating-point texts are rounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "common/readers.h"

namespace tessera::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both reasons are compared word for word with the parser's message, and expectParsed also uses
// this one to pick the failure code. Rewording it here therefore only works together with the
// message the parsers return.
constexpr const char* kSyntax = "invalid syntax";
constexpr const char* kRange = "value out of range";

// One row of a parser table. A null Error means the text must parse to Expected; otherwise
// Expected is a filler that expectParsed does not look at.
template <typename Value>
struct ParseCase {
  std::string Text;
  Value Expected{};
  const char* Error = nullptr;  // the reason, or none when the text is accepted
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as ParseCase. Printing only the text, in quotes, keeps an empty text or a stray blank
// visible in a failure report.
template <typename Value>
void PrintTo(const ParseCase<Value>& c, std::ostream* os) {
  *os << testing::PrintToString(c.Text);
}

// Value is deduced from the second argument, so ok("1", 1.0) is a double case and ok("440",
// 440.0f) a float case. The integer tables name the type instead, because the type of a plain
// literal depends on its size and platform and might not match the suite's parameter type.
template <typename Value>
ParseCase<Value> ok(std::string text, Value expected) {
  return {std::move(text), expected, nullptr};
}
// No argument carries Value, so callers have to spell it out, as in bad<float>.
template <typename Value>
ParseCase<Value> bad(std::string text, const char* reason) {
  return {std::move(text), Value{}, reason};
}

// Compares bit patterns, so that the sign of a zero and the last bit of a rounding count.
template <typename Value>
void expectParsed(const Result<Value>& result, const ParseCase<Value>& c) {
  if (c.Error != nullptr) {
    // The streamed value is evaluated only when the assertion fails, which is when a value exists.
    // ASSERT_FALSE then returns from this function, so error() below is not reached for an
    // accepted text.
    ASSERT_FALSE(result.ok()) << "accepted as " << result.value();
    EXPECT_EQ(result.error().Message, c.Error);
    // The string_view makes this a comparison of characters rather than of pointers. A reason
    // other than kSyntax is taken to mean out of range, so a third kind of reason would need its
    // own branch here.
    EXPECT_EQ(result.code(), std::string_view{c.Error} == kSyntax
                                 ? tessera::cli::codeOf(tessera::cli::Failure::InvalidNumberSyntax)
                                 : tessera::cli::codeOf(tessera::cli::Failure::NumberOutOfRange));
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().Message;
  // The check is made at compile time, so the NaN and sign tests are not instantiated for the
  // integer types.
  if constexpr (std::is_floating_point_v<Value>) {
    // NaN compares unequal even to itself, so the equality check at the end would fail for a
    // correct result. Whatever NaN the parser returns is accepted, with no look at its sign or
    // payload.
    if (std::isnan(c.Expected)) {
      EXPECT_TRUE(std::isnan(result.value()));
      return;
    }
    // Since -0.0 == 0.0 holds, the equality below would let a lost sign through, for instance in
    // "-1e-400".
    EXPECT_EQ(std::signbit(result.value()), std::signbit(c.Expected));
  }
  // Exact equality is intended: with a tolerance, the rounding cases could no longer tell
  // neighbouring values apart.
  EXPECT_EQ(result.value(), c.Expected);
}

// --- Integers -------------------------------------------------------------------------------

using Int32Case = ParseCase<std::int32_t>;
class ParseInt32 : public testing::TestWithParam<Int32Case> {};
TEST_P(ParseInt32, ChecksSyntaxAndRange) { expectParsed(parseInt32(GetParam().Text), GetParam()); }

// The limits are tested on both sides: 2147483647 passes and 2147483648 does not, while the
// negative side reaches one further. The 23-digit text would overflow even a 64-bit accumulator,
// so it catches a parser that wraps before checking. Leading zeros do not switch to octal, and
// "0x10" is a syntax error rather than 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt32,
    testing::Values(ok<std::int32_t>("0", 0), ok<std::int32_t>("-0", 0), ok<std::int32_t>("+7", 7),
                    ok<std::int32_t>("-7", -7), ok<std::int32_t>("007", 7),
                    ok<std::int32_t>("2147483647", 2147483647),
                    ok<std::int32_t>("-2147483648", std::numeric_limits<std::int32_t>::min()),
                    ok<std::int32_t>("+2147483647", 2147483647),
                    bad<std::int32_t>("2147483648", kRange),
                    bad<std::int32_t>("-2147483649", kRange),
                    bad<std::int32_t>("+2147483648", kRange),
                    bad<std::int32_t>("99999999999999999999999", kRange),
                    bad<std::int32_t>("", kSyntax), bad<std::int32_t>("+", kSyntax),
                    bad<std::int32_t>("-", kSyntax), bad<std::int32_t>(" 1", kSyntax),
                    bad<std::int32_t>("1 ", kSyntax), bad<std::int32_t>("1.0", kSyntax),
                    bad<std::int32_t>("0x10", kSyntax), bad<std::int32_t>("1e3", kSyntax),
                    bad<std::int32_t>("1_000", kSyntax), bad<std::int32_t>("--1", kSyntax),
                    bad<std::int32_t>("+-1", kSyntax), bad<std::int32_t>("\xd9\xa1", kSyntax),
                    // The syntax is checked before the range.
                    bad<std::int32_t>("99999999999x", kSyntax)));

using Int64Case = ParseCase<std::int64_t>;
class ParseInt64 : public testing::TestWithParam<Int64Case> {};
TEST_P(ParseInt64, ChecksSyntaxAndRange) { expectParsed(parseInt64(GetParam().Text), GetParam()); }

// 3000000000 does not fit in 32 bits, so it would expose a narrowing on the way. The other
// accepted texts are the exact ends of the 64-bit range, each paired with a rejected neighbour one
// step beyond.
INSTANTIATE_TEST_SUITE_P(Cases, ParseInt64,
                         testing::Values(ok<std::int64_t>("3000000000", 3000000000),
                                         ok<std::int64_t>("9223372036854775807",
                                                          std::numeric_limits<std::int64_t>::max()),
                                         ok<std::int64_t>("-9223372036854775808",
                                                          std::numeric_limits<std::int64_t>::min()),
                                         bad<std::int64_t>("9223372036854775808", kRange),
                                         bad<std::int64_t>("-9223372036854775809", kRange),
                                         bad<std::int64_t>("0x7f", kSyntax),
                                         bad<std::int64_t>("", kSyntax)));

// --- Floating point -------------------------------------------------------------------------

using Float64Case = ParseCase<double>;
class ParseFloat64 : public testing::TestWithParam<Float64Case> {};
// Runs for both tables below, Syntax and Range, which share this fixture.
TEST_P(ParseFloat64, ChecksSyntaxAndRoundsToNearest) {
  expectParsed(parseFloat64(GetParam().Text), GetParam());
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Digits on one side of the point are enough, but "." alone has none. Hexadecimal texts scale by a
// power of two: "0x1.8p3" is 1.5 * 8 = 12. They must have a p exponent, so "0x1.8" is refused, and
// so is "0x1e3", where the e is just another digit. Only the full words inf, infinity and nan
// count, in either case.
INSTANTIATE_TEST_SUITE_P(
    Syntax, ParseFloat64,
    testing::Values(
        ok("1", 1.0), ok("1.5", 1.5), ok(".5", 0.5), ok("5.", 5.0), ok("-2.5", -2.5),
        ok("+2.5", 2.5), ok("-0", -0.0), ok("1e3", 1e3), ok("1E3", 1e3), ok("1e+3", 1e3),
        ok("25e-1", 2.5), ok(".5e1", 5.0), ok("5.e-1", 0.5), ok("0012.50", 12.5),
        ok("0x1.8p3", 12.0), ok("0X1P-2", 0.25), ok("0x.8p1", 1.0), ok("-0x1p0", -1.0),
        ok("0xA.8p0", 10.5), ok("0x1.p1", 2.0), ok("inf", kInf), ok("-INF", -kInf),
        ok("Infinity", kInf), ok("+iNfInItY", kInf), ok("nan", kNaN), ok("NaN", kNaN),
        bad<double>("", kSyntax), bad<double>(".", kSyntax), bad<double>("-", kSyntax),
        bad<double>("e5", kSyntax), bad<double>("1e", kSyntax), bad<double>("1e+", kSyntax),
        bad<double>("1e1.5", kSyntax), bad<double>("1.2.3", kSyntax), bad<double>("1,5", kSyntax),
        bad<double>(" 1", kSyntax), bad<double>("1 ", kSyntax), bad<double>("1_0", kSyntax),
        bad<double>("--1", kSyntax), bad<double>("+-1", kSyntax), bad<double>("1p3", kSyntax),
        bad<double>("0x", kSyntax), bad<double>("0xp1", kSyntax), bad<double>("0x1", kSyntax),
        bad<double>("0x1.8", kSyntax), bad<double>("0x1e3", kSyntax), bad<double>("0x1p", kSyntax),
        bad<double>("0x1g", kSyntax), bad<double>("in", kSyntax), bad<double>("infin", kSyntax),
        bad<double>("infinityy", kSyntax), bad<double>("nana", kSyntax),
        bad<double>("1f", kSyntax)));

// The text is judged after its digits and exponent are combined: "0.0000001e316" is 1e309 and too
// large, while "1000000e-306" is 1e-300. Half the smallest subnormal, 2^-1075, lies between the
// two texts starting 2.47, so one rounds up to 2^-1074 and the other down to zero. "0x1p-1075" is
// exactly that half, and the tie goes to the even neighbour, zero. A zero mantissa stays zero
// however large the exponent.
INSTANTIATE_TEST_SUITE_P(
    Range, ParseFloat64,
    testing::Values(ok("1.7976931348623157e308", std::numeric_limits<double>::max()),
                    bad<double>("1.7976931348623159e308", kRange), bad<double>("1e309", kRange),
                    bad<double>("-1e309", kRange), bad<double>("0x1p1024", kRange),
                    bad<double>("1e99999999999999999999", kRange),
                    // Overflow is told by the magnitude, not by how the text looks.
                    bad<double>("0.0000001e316", kRange), ok("1000000e-306", 1e-300),
                    // Underflow is no error: a subnormal, or a zero of the text's sign.
                    ok("4.9e-324", std::numeric_limits<double>::denorm_min()),
                    ok("2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()),
                    ok("2.4703282292062327e-324", 0.0), ok("1e-400", 0.0), ok("-1e-400", -0.0),
                    ok("0x1p-1074", std::numeric_limits<double>::denorm_min()),
                    ok("0x1p-1075", 0.0), ok("-0x1p-2000", -0.0),
                    ok("1e-99999999999999999999", 0.0), ok("100000000000000000000e-420", 0.0),
                    ok("0e99999999999", 0.0),
                    // Exponents just beyond what a long holds keep their sign.
                    bad<double>("1e9223372036854775808", kRange),
                    ok("1e-9223372036854775809", 0.0)));

using Float32Case = ParseCase<float>;
class ParseFloat32 : public testing::TestWithParam<Float32Case> {};
TEST_P(ParseFloat32, RoundsOnceToThirtyTwoBits) {
  expectParsed(parseFloat32(GetParam().Text), GetParam());
}

constexpr float kOneUp = 1.00000011920928955078125f;  // the float after 1

// The midpoint above 1 is 1 + 2^-24; the long hexadecimal text adds 2^-64, which a double cannot
// hold. "0x1.000003p0" is 1 + 3 * 2^-24, a tie that goes up to 1 + 2^-22. At the top,
// "0x1.ffffffp127" is halfway between the largest float and 2^128, and the tie goes upwards, out
// of range. At the bottom, the texts ending in 402 and 401 lie on either side of 2^-150, half the
// smallest subnormal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFloat32,
    testing::Values(
        ok("440", 440.0f), ok("0.1", 0.1f), ok("0x1.8p3", 12.0f), ok("-inf", -HUGE_VALF),
        ok("NAN", std::numeric_limits<float>::quiet_NaN()),
        // Just above the midpoint between 1 and the next float: rounding first to 64 bits
        // lands on the midpoint itself, and ties-to-even would then give 1.
        ok("1.0000000596046447753906250000000001", kOneUp), ok("0x1.0000010000000001p0", kOneUp),
        // The midpoint itself goes to the even neighbour.
        ok("1.000000059604644775390625", 1.0f), ok("0x1.000003p0", 1.00000023841857910156250f),
        // The largest finite value, and texts beyond it that still round to it.
        ok("3.4028235e38", std::numeric_limits<float>::max()),
        ok("3.40282356e38", std::numeric_limits<float>::max()),
        ok("0x1.fffffefp127", std::numeric_limits<float>::max()),
        bad<float>("3.40282357e38", kRange), bad<float>("0x1.ffffffp127", kRange),
        bad<float>("1e39", kRange), bad<float>("-1e39", kRange), bad<float>("0.0000001e46", kRange),
        // Underflow: a subnormal, or a zero of the text's sign, never an error.
        ok("1e-45", std::numeric_limits<float>::denorm_min()),
        ok("7.006492321624085354618647916449580656402e-46",
           std::numeric_limits<float>::denorm_min()),
        ok("7.006492321624085354618647916449580656401e-46", 0.0f), ok("1e-46", 0.0f),
        ok("-1e-50", -0.0f), ok("100000e-51", 0.0f),
        ok("0x1p-149", std::numeric_limits<float>::denorm_min()), ok("0x1p-150", 0.0f),
        ok("0x1.000002p-150", std::numeric_limits<float>::denorm_min()), ok("-0x1p-200", -0.0f),
        bad<float>("1e", kSyntax), bad<float>("1e9223372036854775808", kRange),
        // A second point after a mantissa that underflows is still no number.
        bad<float>("0.00000000000000000000000000000000000000000000000001.5", kSyntax)));

// --- Hexadecimal ----------------------------------------------------------------------------

struct HexCase {
  std::string Text;
  Bytes Expected;
  // Empty when decoding must succeed; otherwise the complete expected message, whose beginning
  // also selects the expected failure code.
  std::string Error;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << testing::PrintToString(c.Text); }

class DecodeHex : public testing::TestWithParam<HexCase> {};

TEST_P(DecodeHex, TakesPairsOfDigits) {
  const Result<Bytes> result = decodeHex(GetParam().Text);
  // A row with an error text leaves Expected unused, and the return below keeps value() from being
  // called on a failed result.
  if (!GetParam().Error.empty()) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().Message, GetParam().Error);
    // Only the "odd length" prefix leads to OddLengthHex; other messages are expected to carry
    // InvalidHexCharacter.
    EXPECT_EQ(result.code(),
              GetParam().Error.starts_with("odd length")
                  ? tessera::cli::codeOf(tessera::cli::Failure::OddLengthHex)
                  : tessera::cli::codeOf(tessera::cli::Failure::InvalidHexCharacter));
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().Message;
  EXPECT_EQ(result.value(), GetParam().Expected);
}

// The first digit of a pair is the high half, so "AbCd" gives 0xab, 0xcd. There is no prefix
// syntax: in "0x00" the x is reported. The message quotes the two-byte character c3 a9 as a unit,
// but shows a stray ff byte as an escape, and only the first of the two. The literal before "00"
// is split because a hex escape would otherwise swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHex,
    testing::Values(HexCase{"", {}, ""}, HexCase{"00ff", {0x00, 0xff}, ""},
                    HexCase{"AbCd", {0xab, 0xcd}, ""},
                    HexCase{"0123456789abcdefABCDEF",
                            {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xab, 0xcd, 0xef},
                            ""},
                    HexCase{"abc", {}, "odd length hex string"},
                    HexCase{"a", {}, "odd length hex string"},
                    HexCase{"0g", {}, "invalid hex character \"g\""},
                    // A bad character is named even when the length is odd as well.
                    HexCase{"0g1", {}, "invalid hex character \"g\""},
                    HexCase{"abg", {}, "invalid hex character \"g\""},
                    HexCase{"g0", {}, "invalid hex character \"g\""},
                    HexCase{"00 1", {}, "invalid hex character \" \""},
                    HexCase{"0x00", {}, "invalid hex character \"x\""},
                    HexCase{"\xc3\xa9"
                            "00",
                            {},
                            "invalid hex character \"\xc3\xa9\""},
                    HexCase{"00\xff\xff", {}, "invalid hex character \"\\xff\""}));

}  // namespace
}  // namespace tessera::cli
