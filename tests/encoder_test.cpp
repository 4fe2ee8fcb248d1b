/*
 * Checks the OSC encoder byte by byte against expected output written as hex. Table-driven cases
 * go through ToBytes, which returns an owned buffer, and through encodedSize and encodeInto, which
 * work with the caller's room; the helpers near the top hold both paths to the same result and
 * guard the bytes past the end. A separate decoder is itself tested on hand-written bytes and then
 * reads the encoder's output back. Further parts cover bundles with their nested time tags, the
 * limits of the 32-bit size fields, and conversions between time tags and clock times.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "hex.h"
#include "osc_decoder.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::string_literals;  // "a\0b"s keeps its embedded NUL

// Bytes as lower-case hex pairs separated by spaces, so failures show a readable diff.
using test_support::hex;

// Gives 1, 2, 3 and so on, so that data can be told from zero padding. The cast wraps: in a longer
// run, index 255 holds 0 and the next holds 1 again.
Bytes counting(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
  return out;
}

// --- encodeInto on every table row -----------------------------------------------------------

constexpr std::uint8_t kGuard = 0xa5;
// An overrun of up to 16 bytes lands in the guard and is seen; the vector really owns this memory,
// so such a write stays inside it.
constexpr std::size_t kGuardSize = 16;
const std::string kBufferTooSmall = "OSC buffer too small";

// encodeInto with exactly `room` bytes, followed by guard bytes that it must leave alone; gives
// the bytes it wrote or its error. A success must not allocate. A Packet is an OSCMessage or an
// OSCBundle; the checks below take a message written in braces as an OSCMessage.
template <typename Packet>
Result<Bytes> encodedInto(const Packet& packet, std::size_t room) {
  Bytes buffer(room + kGuardSize, kGuard);
  // Read right before and right after the call, so that the vector above and the copy below are
  // not counted.
  const std::size_t allocationsBefore = allocation_hooks::count();
  const Result<std::size_t> written = encodeInto(packet, std::span{buffer}.first(room));
  const std::size_t allocations = allocation_hooks::count() - allocationsBefore;

  // Runs before the error is looked at, so a refused call is checked for stray writes as well.
  for (std::size_t i = room; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "byte " << i - room << " past the end of " << room;
  }
  // The allocation check stands after this return, so it applies to successes; an error carries a
  // message, which may allocate.
  if (!written) return written.error();
  EXPECT_EQ(allocations, 0u) << "encodeInto allocated";
  EXPECT_LE(written.value(), room);
  // Cut to what was written, so a roomy buffer compares equal to an exact one.
  return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written.value()));
}

// A packet that encodes to `expected` (hex): encodedSize says its size, encodeInto writes it
// into exactly that room, and refuses one byte less as too small.
template <typename Packet = OSCMessage>
void expectEncodesInto(const Packet& packet, const std::string& expected) {
  // n bytes print as 3n - 1 characters: two digits each and a space between. "2f 00 00 00" has 11,
  // and (11 + 1) / 3 is 4.
  const std::size_t size = (expected.size() + 1) / 3;
  const Result<std::size_t> sized = encodedSize(packet);
  // A failed ASSERT leaves this helper and not the test that called it, so the caller's later
  // checks still run.
  ASSERT_TRUE(sized.ok()) << sized.error().Message;
  EXPECT_EQ(sized.value(), size);

  const Result<Bytes> exact = encodedInto(packet, size);
  ASSERT_TRUE(exact.ok()) << exact.error().Message;
  EXPECT_EQ(hex(exact.value()), expected);

  // Spare room must change neither the size nor the bytes: 64 more than needed gives the same
  // output.
  const Result<Bytes> roomy = encodedInto(packet, size + 64);
  ASSERT_TRUE(roomy.ok()) << roomy.error().Message;
  EXPECT_EQ(hex(roomy.value()), expected);

  // One byte less is the tightest refusal. The size cannot be 0 here, as the shortest message
  // takes 8 bytes and the shortest bundle 16, so the subtraction does not wrap.
  const Result<Bytes> short1 = encodedInto(packet, size - 1);
  ASSERT_FALSE(short1.ok()) << hex(short1.value());
  EXPECT_EQ(short1.error().Message, kBufferTooSmall);
}

// A packet that ToBytes refuses with `error`: encodedSize and encodeInto give that error, in no
// room at all and in plenty, never "too small".
template <typename Packet = OSCMessage>
void expectRefusedInto(const Packet& packet, const std::string& error) {
  const Result<std::size_t> sized = encodedSize(packet);
  ASSERT_FALSE(sized.ok()) << sized.value();
  EXPECT_EQ(sized.error().Message, error);
  // With no room both faults apply, and the packet's own must win over the size; with 4096 just
  // the packet's own is left. A caller can thus tell a packet that cannot be encoded from a buffer
  // that needs enlarging.
  for (const std::size_t room : {0, 4, 4096}) {
    const Result<Bytes> written = encodedInto(packet, room);
    ASSERT_FALSE(written.ok()) << "room " << room << ": " << hex(written.value());
    EXPECT_EQ(written.error().Message, error) << "room " << room;
  }
}

// Names each parameterized case after its Name field, in test listings and failure output.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  // The framework takes letters, digits and underscores here and wants the names within one table
  // to differ, which is why the tables write names such as i_int32_minus_64.
  return info.param.Name;
}

TEST(ToBytes, WorkedExample) {
  OSCMessage message{"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}};
  Result<Bytes> bytes = message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  // "/test" takes 5 bytes and 3 NULs, ",is" 3 and 1, the integer 4, "hi" 2 and 2: 8 + 4 + 4 + 4 =
  // 20 bytes.
  EXPECT_EQ(bytes.value(), (Bytes{0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0,    0,    0x2c, 0x69,
                                  0x73, 0,    0,    0,    0,    1, 0x68, 0x69, 0,    0}));
}

// --- The primitive encoders ----------------------------------------------------------------

struct PrimitiveCase {
  const char* Label;
  // Filled while the table is being built, so the encoder has already run by the time expectAll
  // compares.
  Bytes Actual;
  const char* Expected;
};

void expectAll(const std::vector<PrimitiveCase>& cases) {
  // EXPECT and not ASSERT, so one wrong row does not hide the ones after it.
  for (const PrimitiveCase& c : cases) EXPECT_EQ(hex(c.Actual), c.Expected) << c.Label;
}

// A string is followed by 1 to 4 NULs, 4 - length % 4 of them, because at least one must end it:
// length 3 takes one and length 4 takes four.
TEST(StringToOSCBytes, PadsEveryLengthToTheNextMultipleOfFour) {
  expectAll({
      {"length 0", stringToOSCBytes(""), "00 00 00 00"},
      {"length 1", stringToOSCBytes("a"), "61 00 00 00"},
      {"length 2", stringToOSCBytes("ab"), "61 62 00 00"},
      {"length 3", stringToOSCBytes("abc"), "61 62 63 00"},
      {"length 4 takes four NULs", stringToOSCBytes("abcd"), "61 62 63 64 00 00 00 00"},
      {"length 5", stringToOSCBytes("abcde"), "61 62 63 64 65 00 00 00"},
      {"length 8 takes four NULs", stringToOSCBytes("abcdefgh"),
       "61 62 63 64 65 66 67 68 00 00 00 00"},
  });
}

// The length comes from the string object and not from the first NUL: three bytes with a NUL in
// the middle get one more, and "abc" with its own NUL counts as 4 and gets four more.
TEST(StringToOSCBytes, CopiesEmbeddedNulsAndCountsThemInThePadding) {
  expectAll({
      {"lone NUL", stringToOSCBytes("\0"s), "00 00 00 00"},
      {"NUL inside", stringToOSCBytes("a\0b"s), "61 00 62 00"},
      {"NUL last of four", stringToOSCBytes("abc\0"s), "61 62 63 00 00 00 00 00"},
  });
}

// Unlike a string, a blob needs no closing NUL, as its size stands in front: 4 or 8 bytes of data
// take no padding, 5 take three. The size field counts the data without the padding.
TEST(ByteArrayToOSCBytes, WritesSizeDataAndPaddingForEveryLength) {
  struct BlobCase {
    std::size_t Size;
    const char* Expected;
  };
  const BlobCase cases[] = {
      {0, "00 00 00 00"},
      {1, "00 00 00 01 01 00 00 00"},
      {2, "00 00 00 02 01 02 00 00"},
      {3, "00 00 00 03 01 02 03 00"},
      {4, "00 00 00 04 01 02 03 04"},
      {5, "00 00 00 05 01 02 03 04 05 00 00 00"},
      {8, "00 00 00 08 01 02 03 04 05 06 07 08"},
  };
  for (const BlobCase& c : cases) {
    const Bytes data = counting(c.Size);
    Result<Bytes> blob = byteArrayToOSCBytes(data);
    ASSERT_TRUE(blob.ok()) << "size " << c.Size << ": " << blob.error().Message;
    EXPECT_EQ(hex(blob.value()), c.Expected) << "size " << c.Size;
  }
}

TEST(NumberPrimitives, AreBigEndianTwosComplementAndIEEE754) {
  // A shifted or swapped byte shows in 0x01020304, whose four bytes differ; the signed minimum and
  // -0 show that the sign bit is kept.
  expectAll({
      {"int32 1", int32ToOSCBytes(1), "00 00 00 01"},
      {"int32 -64 ends in the SLIP frame byte", int32ToOSCBytes(-64), "ff ff ff c0"},
      {"int32 min", int32ToOSCBytes(std::numeric_limits<std::int32_t>::min()), "80 00 00 00"},
      {"int32 bytes in order", int32ToOSCBytes(0x01020304), "01 02 03 04"},
      {"int64 -1", int64ToOSCBytes(-1), "ff ff ff ff ff ff ff ff"},
      {"int64 keeps all 64 bits", int64ToOSCBytes(0x0102030405060708), "01 02 03 04 05 06 07 08"},
      {"int64 min", int64ToOSCBytes(std::numeric_limits<std::int64_t>::min()),
       "80 00 00 00 00 00 00 00"},
      {"float 440", float32ToOSCBytes(440.0f), "43 dc 00 00"},
      {"float -0", float32ToOSCBytes(-0.0f), "80 00 00 00"},
      {"float smallest subnormal", float32ToOSCBytes(std::numeric_limits<float>::denorm_min()),
       "00 00 00 01"},
      {"float infinity", float32ToOSCBytes(std::numeric_limits<float>::infinity()), "7f 80 00 00"},
      {"double 0.5", float64ToOSCBytes(0.5), "3f e0 00 00 00 00 00 00"},
      {"double -2", float64ToOSCBytes(-2.0), "c0 00 00 00 00 00 00 00"},
      {"double 0.1", float64ToOSCBytes(0.1), "3f b9 99 99 99 99 99 9a"},
  });
}

// --- Each tag with the value kinds it accepts -----------------------------------------------

struct ArgCase {
  std::string Name;
  OSCArg Arg;
  const char* Data;  // what argsToBuffer gives for the argument alone
};

void PrintTo(const ArgCase& c, std::ostream* out) { *out << c.Name; }

class ArgData : public testing::TestWithParam<ArgCase> {};

// Checks the same argument on its own and inside a message, so the tag's data is held to one
// expectation on both paths.
TEST_P(ArgData, IsWrittenByTheTag) {
  const ArgCase& c = GetParam();
  Result<Bytes> data = argsToBuffer({c.Arg});
  ASSERT_TRUE(data.ok()) << data.error().Message;
  EXPECT_EQ(hex(data.value()), c.Data);

  // Alone in a message: the address /x, the type-tag text, then the same data.
  const std::string tag =
      hex(std::span{reinterpret_cast<const std::uint8_t*>(c.Arg.Type.data()), 1});
  const std::string tail = std::string{c.Data}.empty() ? "" : " " + std::string{c.Data};
  // For the value 1 under "i" this reads 2f 78 00 00 2c 69 00 00 00 00 00 01.
  expectEncodesInto({"/x", {c.Arg}}, "2f 78 00 00 2c " + tag + " 00 00" + tail);
}

// Kept as a double, so that std::nextafter moves by one double step and lands on values that no
// float has.
constexpr double kFloatMax = FLT_MAX;
// Halfway between FLT_MAX and 2^128: the tie rounds to even, which is the infinity.
constexpr double kFloatOverflowTie = 0x1.ffffffp127;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The word 0x123456789 loses its top digit under "i" and keeps it under "h". 16777217 is 2^24 + 1,
// halfway between two floats, and goes to the even one, 2^24. The float 0.1 under "d" ends in a0
// 00 00 00, as widening adds zero bits and not the further digits of the decimal 0.1.
std::vector<ArgCase> acceptedArgs() {
  return {
      // "i": 32-bit integers, and machine words cut to their low 32 bits.
      {"i_int32", {std::int32_t{1}, "i"}, "00 00 00 01"},
      {"i_int32_minus_64", {std::int32_t{-64}, "i"}, "ff ff ff c0"},
      {"i_int32_max", {std::int32_t{0x7fffffff}, "i"}, "7f ff ff ff"},
      {"i_word_keeps_low_32_bits", {OSCWord{0x123456789}, "i"}, "23 45 67 89"},
      {"i_word_bit_31_becomes_sign", {OSCWord{0x80000000}, "i"}, "80 00 00 00"},
      {"i_word_negative", {OSCWord{-64}, "i"}, "ff ff ff c0"},
      // "h": every integer kind, 32-bit ones sign-extended.
      {"h_int32_minus_1_sign_extended", {std::int32_t{-1}, "h"}, "ff ff ff ff ff ff ff ff"},
      {"h_int32_min_sign_extended",
       {std::numeric_limits<std::int32_t>::min(), "h"},
       "ff ff ff ff 80 00 00 00"},
      {"h_int64", {std::int64_t{0x0102030405060708}, "h"}, "01 02 03 04 05 06 07 08"},
      {"h_int64_min", {std::numeric_limits<std::int64_t>::min(), "h"}, "80 00 00 00 00 00 00 00"},
      {"h_word", {OSCWord{-2}, "h"}, "ff ff ff ff ff ff ff fe"},
      {"h_word_high_bits_kept", {OSCWord{0x123456789}, "h"}, "00 00 00 01 23 45 67 89"},
      // "f": floats as they are, doubles and integers rounded once to the nearest float.
      {"f_float", {440.0f, "f"}, "43 dc 00 00"},
      {"f_double_rounds_to_nearest", {0.1, "f"}, "3d cc cc cd"},
      {"f_double_max_float", {kFloatMax, "f"}, "7f 7f ff ff"},
      {"f_double_just_above_max_float_rounds_down",
       {std::nextafter(kFloatMax, kInfinity), "f"},
       "7f 7f ff ff"},
      {"f_double_just_below_overflow_tie",
       {std::nextafter(kFloatOverflowTie, 0.0), "f"},
       "7f 7f ff ff"},
      {"f_double_overflow_tie_is_infinity", {kFloatOverflowTie, "f"}, "7f 80 00 00"},
      {"f_double_beyond_range_is_infinity", {1e39, "f"}, "7f 80 00 00"},
      {"f_negative_double_beyond_range_is_negative_infinity", {-1e300, "f"}, "ff 80 00 00"},
      {"f_negative_double_just_above_max_float_rounds_down",
       {-std::nextafter(kFloatMax, kInfinity), "f"},
       "ff 7f ff ff"},
      {"f_double_infinity", {kInfinity, "f"}, "7f 80 00 00"},
      {"f_double_underflow_is_zero", {1e-50, "f"}, "00 00 00 00"},
      {"f_negative_double_underflow_is_negative_zero", {-1e-50, "f"}, "80 00 00 00"},
      {"f_double_rounds_to_subnormal", {1e-45, "f"}, "00 00 00 01"},
      {"f_double_nan_stays_nan", {std::numeric_limits<double>::quiet_NaN(), "f"}, "7f c0 00 00"},
      {"f_int32_ties_to_even", {std::int32_t{16777217}, "f"}, "4b 80 00 00"},
      {"f_int64_rounds_to_nearest",
       {std::int64_t{(std::int64_t{1} << 40) + 1}, "f"},
       "53 80 00 00"},
      // 2^62 + 2^38 + 1 lies just above the midpoint of two floats: rounded once it goes up;
      // through a double (2^62 + 2^38, the midpoint itself) it would tie to even, down.
      {"f_int64_rounds_once", {std::int64_t{0x4000004000000001}, "f"}, "5e 80 00 01"},
      {"f_word", {OSCWord{-3}, "f"}, "c0 40 00 00"},
      // "d": floats widened exactly, doubles as they are, integers rounded to the nearest double.
      {"d_float_widened", {0.5f, "d"}, "3f e0 00 00 00 00 00 00"},
      {"d_float_widened_exactly_not_reparsed", {0.1f, "d"}, "3f b9 99 99 a0 00 00 00"},
      {"d_double", {440.0, "d"}, "40 7b 80 00 00 00 00 00"},
      {"d_double_negative_zero", {-0.0, "d"}, "80 00 00 00 00 00 00 00"},
      {"d_int32", {std::int32_t{-1}, "d"}, "bf f0 00 00 00 00 00 00"},
      {"d_int64_rounds_once",
       {std::int64_t{(std::int64_t{1} << 53) + 1}, "d"},
       "43 40 00 00 00 00 00 00"},
      {"d_word", {OSCWord{3}, "d"}, "40 08 00 00 00 00 00 00"},
      // "s", "b", "r".
      {"s_text", {"hi"s, "s"}, "68 69 00 00"},
      {"s_empty_text", {""s, "s"}, "00 00 00 00"},
      {"s_text_of_four", {"abcd"s, "s"}, "61 62 63 64 00 00 00 00"},
      {"s_text_with_nul", {"a\0bcd"s, "s"}, "61 00 62 63 64 00 00 00"},
      {"b_empty", {Bytes{}, "b"}, "00 00 00 00"},
      {"b_five_bytes", {counting(5), "b"}, "00 00 00 05 01 02 03 04 05 00 00 00"},
      {"b_eight_bytes_no_extra_padding", {counting(8), "b"}, "00 00 00 08 01 02 03 04 05 06 07 08"},
      {"r_in_order_r_g_b_a", {OSCColor{1, 2, 3, 4}, "r"}, "01 02 03 04"},
      {"r_full_range", {OSCColor{0xff, 0x00, 0x80, 0x7f}, "r"}, "ff 00 80 7f"},
      // "T", "F", "N", "I": no data, whatever the value.
      {"T_with_false", {false, "T"}, ""},
      {"F_with_true", {true, "F"}, ""},
      {"N_with_none", {std::monostate{}, "N"}, ""},
      {"I_with_text", {"x"s, "I"}, ""},
      {"T_with_blob", {counting(3), "T"}, ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Accepted, ArgData, testing::ValuesIn(acceptedArgs()), caseName<ArgCase>);

TEST(ArgsToBuffer, JoinsTheArgumentsDataInOrderWithoutTags) {
  // The T in the middle adds no bytes: 4 for the integer, 4 for the text, 8 for the one-byte blob
  // and 4 for the float make 20.
  Result<Bytes> data = argsToBuffer(
      {{std::int32_t{1}, "i"}, {"hi"s, "s"}, {false, "T"}, {Bytes{9}, "b"}, {0.5f, "f"}});
  ASSERT_TRUE(data.ok()) << data.error().Message;
  EXPECT_EQ(hex(data.value()), "00 00 00 01 68 69 00 00 00 00 00 01 09 00 00 00 3f 00 00 00");

  // No arguments is a success with an empty buffer, not an error.
  Result<Bytes> none = argsToBuffer({});
  ASSERT_TRUE(none.ok()) << none.error().Message;
  EXPECT_TRUE(none.value().empty());
}

// --- Each tag with a kind it rejects, and the unsupported tags --------------------------------

struct RejectCase {
  std::string Name;
  OSCArg Arg;
  // Compared in full, so the wording is part of what is tested.
  std::string Error;
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.Name; }

class RejectedArg : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedArg, FailsWithItsMessageAloneAndAfterAGoodArgument) {
  const RejectCase& c = GetParam();
  Result<Bytes> data = argsToBuffer({c.Arg});
  // The streamed value() is evaluated when the assertion fails, so it is not taken from a result
  // that holds an error.
  ASSERT_FALSE(data.ok()) << hex(data.value());
  EXPECT_EQ(data.error().Message, c.Error);

  // A good first argument changes nothing: the whole message fails, no bytes are given.
  OSCMessage message{"/x", {{std::int32_t{7}, "i"}, c.Arg}};
  Result<Bytes> bytes = message.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  // The lone argument and the one behind a good argument both go through encodedSize and
  // encodeInto too; the error must not depend on the position.
  expectRefusedInto({"/x", {c.Arg}}, c.Error);
  expectRefusedInto(message, c.Error);
}

const std::string kInt32Error = "OSC arg had int32 type but non-number value";
const std::string kInt64Error = "OSC arg had int64 type but non-number value";
const std::string kFloat32Error = "OSC arg had float32 type but non-number value";
const std::string kFloat64Error = "OSC arg had float64 type but non-number value";
const std::string kStringError = "OSC arg had string type but non-string value";
const std::string kBlobError = "OSC arg had blob type but non-blob value";
const std::string kColorError = "OSC arg had color type but non-color value";

// The kinds are matched strictly: "i" refuses an int64 even though the value 1 would fit, and no
// text is parsed as a number. The type must be one exact character, so "s" with a NUL behind it is
// unsupported, and the message repeats both characters.
std::vector<RejectCase> rejectedArgs() {
  return {
      {"i_int64", {std::int64_t{1}, "i"}, kInt32Error},
      {"i_float", {1.0f, "i"}, kInt32Error},
      {"i_double", {1.0, "i"}, kInt32Error},
      {"i_text", {"1"s, "i"}, kInt32Error},
      {"i_bool", {true, "i"}, kInt32Error},
      {"i_none", {std::monostate{}, "i"}, kInt32Error},
      {"h_float", {1.0f, "h"}, kInt64Error},
      {"h_text", {"1"s, "h"}, kInt64Error},
      {"h_bool", {false, "h"}, kInt64Error},
      {"f_text", {"1"s, "f"}, kFloat32Error},
      {"f_bool", {true, "f"}, kFloat32Error},
      {"f_none", {std::monostate{}, "f"}, kFloat32Error},
      {"d_blob", {Bytes{1}, "d"}, kFloat64Error},
      {"d_color", {OSCColor{}, "d"}, kFloat64Error},
      {"s_int32", {std::int32_t{1}, "s"}, kStringError},
      {"s_blob", {Bytes{0x61}, "s"}, kStringError},
      {"s_none", {std::monostate{}, "s"}, kStringError},
      {"b_text", {"ab"s, "b"}, kBlobError},
      {"b_none", {std::monostate{}, "b"}, kBlobError},
      {"r_text", {"red"s, "r"}, kColorError},
      {"r_int32", {std::int32_t{0x01020304}, "r"}, kColorError},
      {"empty_type", {std::int32_t{1}, ""}, "unsupported OSC argument type: "},
      {"two_letter_type", {std::int32_t{1}, "ii"}, "unsupported OSC argument type: ii"},
      {"type_with_trailing_nul", {"x"s, "s\0"s}, "unsupported OSC argument type: s\0"s},
      {"timetag_tag", {std::int64_t{1}, "t"}, "unsupported OSC argument type: t"},
      {"symbol_tag", {"x"s, "S"}, "unsupported OSC argument type: S"},
      {"char_tag", {std::int32_t{65}, "c"}, "unsupported OSC argument type: c"},
      {"midi_tag", {Bytes{1, 2, 3, 4}, "m"}, "unsupported OSC argument type: m"},
      {"array_tag", {std::monostate{}, "["}, "unsupported OSC argument type: ["},
      {"unknown_letter", {std::int32_t{1}, "x"}, "unsupported OSC argument type: x"},
  };
}

INSTANTIATE_TEST_SUITE_P(ByTag, RejectedArg, testing::ValuesIn(rejectedArgs()),
                         caseName<RejectCase>);

// --- Whole messages -------------------------------------------------------------------------

struct MessageCase {
  std::string Name;
  OSCMessage Message;
  // Hides the type of the same name inside this struct; outside it Result<Bytes> still means the
  // buffer type.
  const char* Bytes;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.Name; }

class MessageBytes : public testing::TestWithParam<MessageCase> {};

TEST_P(MessageBytes, AreExactly) {
  const MessageCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(hex(bytes.value()), c.Bytes);
  // Ties the two paths to the same text: what ToBytes gives must also come out of encodeInto.
  expectEncodesInto(c.Message, c.Bytes);
}

// The type-tag text follows the string rule with its comma counted: ",iii" is 4 characters and
// takes four NULs. In the mixed row ",brhs" takes three, and then come an empty blob as a size of
// 0, the colour, -1 in eight bytes, and the empty text as four NULs.
std::vector<MessageCase> messages() {
  return {
      {"root_address_alone", {"/", {}}, "2f 00 00 00 2c 00 00 00"},
      {"address_of_four_takes_four_nuls", {"/abc", {}}, "2f 61 62 63 00 00 00 00 2c 00 00 00"},
      {"reserved_characters_allowed", {"/*?#", {}}, "2f 2a 3f 23 00 00 00 00 2c 00 00 00"},
      {"address_with_embedded_nul", {"/a\0b"s, {}}, "2f 61 00 62 00 00 00 00 2c 00 00 00"},
      {"worked_example",
       {"/test", {{std::int32_t{1}, "i"}, {"hi"s, "s"}}},
       "2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00"},
      {"float_440",
       {"/synth/freq", {{440.0f, "f"}}},
       "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00"},
      {"flags_add_tags_but_no_data",
       {"/x", {{false, "T"}, {true, "F"}, {std::monostate{}, "N"}, {"v"s, "I"}}},
       "2f 78 00 00 2c 54 46 4e 49 00 00 00"},
      {"type_tag_text_of_four_takes_four_nuls",
       {"/x", {{std::int32_t{1}, "i"}, {std::int32_t{2}, "i"}, {std::int32_t{3}, "i"}}},
       "2f 78 00 00 2c 69 69 69 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03"},
      {"mixed_kinds_in_order",
       {"/m", {{Bytes{}, "b"}, {OSCColor{1, 2, 3, 4}, "r"}, {std::int32_t{-1}, "h"}, {""s, "s"}}},
       "2f 6d 00 00 2c 62 72 68 73 00 00 00 00 00 00 00 01 02 03 04 ff ff ff ff ff ff ff ff "
       "00 00 00 00"},
  };
}

INSTANTIATE_TEST_SUITE_P(Encoded, MessageBytes, testing::ValuesIn(messages()),
                         caseName<MessageCase>);

struct MessageErrorCase {
  std::string Name;
  OSCMessage Message;
  std::string Error;
};

void PrintTo(const MessageErrorCase& c, std::ostream* out) { *out << c.Name; }

class MessageError : public testing::TestWithParam<MessageErrorCase> {};

TEST_P(MessageError, IsTheFirstCheckThatFails) {
  const MessageErrorCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  expectRefusedInto(c.Message, c.Error);
}

const std::string kNoAddress = "OSC Message must have an address";
const std::string kNoSlash = "OSC Message address must start with /";

// The order is: empty address, no slash, then the arguments from the left. The last row has two
// bad arguments and expects the first one's error.
std::vector<MessageErrorCase> messageErrors() {
  // Text under "i" would fail with kInt32Error if the arguments were reached, so a row that
  // expects an address error shows that the address is checked first.
  const OSCArg bad{"x"s, "i"};
  return {
      {"empty_address", {"", {}}, kNoAddress},
      {"empty_address_before_bad_argument", {"", {bad}}, kNoAddress},
      {"address_without_slash", {"synth/freq", {}}, kNoSlash},
      {"address_without_slash_before_bad_argument", {"x", {bad}}, kNoSlash},
      {"address_with_leading_space", {" /x", {}}, kNoSlash},
      {"address_with_leading_nul", {"\0/x"s, {}}, kNoSlash},
      {"first_bad_argument_named", {"/x", {bad, {std::int32_t{1}, "s"}}}, kInt32Error},
  };
}

INSTANTIATE_TEST_SUITE_P(Checks, MessageError, testing::ValuesIn(messageErrors()),
                         caseName<MessageErrorCase>);

// A blob of more than 2^31 - 1 bytes cannot state its length in the signed 32-bit size field;
// writing it would give a wrapped, negative size. The one 2 GiB blob serves both entry points.
TEST(Regression, BlobBeyondTheSizeFieldFailsAsTooLarge) {
  // Moved in, not copied from an initializer list: one blob of 2 GiB is in memory, not two.
  OSCMessage message{"/big", {}};
  // One byte above 2^31 - 1 = 2147483647, the largest signed 32-bit number, so this is the
  // smallest blob that must fail.
  message.Args.push_back(OSCArg{Bytes(2'147'483'648), "b"});  // 2^31
  // Refers to the blob inside message, so message must stay unchanged until the last call below.
  const Bytes& blob = std::get<Bytes>(message.Args[0].Value);

  Result<Bytes> bytes = message.ToBytes();
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().Message, "OSC blob too large");
  // The rooms tried there go up to 4096 bytes, far below the blob, and the error must still name
  // the blob and not the room.
  expectRefusedInto(message, "OSC blob too large");

  Result<Bytes> alone = byteArrayToOSCBytes(blob);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().Message, "OSC blob too large");
}

// --- The independent decoder ------------------------------------------------------------------

using osc_decoder::Blob;
using osc_decoder::Color;
using osc_decoder::Infinitum;
using osc_decoder::Nil;

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  // The list takes int, so the tables can write plain numbers without a cast; a value above 255
  // would lose its upper bits.
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(OscDecoder, ReadsAKnownMessage) {
  // Written by hand instead of made by the encoder, so a mistake shared by the two cannot hide
  // itself.
  const Bytes worked = bytesOf(
      {0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0, 0, 0x2c, 0x69, 0x73, 0, 0, 0, 0, 1, 0x68, 0x69, 0, 0});
  osc_decoder::Decoded decoded = osc_decoder::decode(worked);
  // decoded.Message is empty on failure and Error gives the reason, which the streamed text shows.
  ASSERT_TRUE(decoded.Message) << decoded.Error;
  EXPECT_EQ(*decoded.Message, (osc_decoder::Message{"/test", ",is", {std::int32_t{1}, "hi"s}}));
}

TEST(OscDecoder, RejectsMalformedBytes) {
  struct Malformed {
    const char* Label;
    Bytes Input;
    const char* Reason;
  };
  // The decoder ends a string at its first NUL and takes the rest of the group of four as padding,
  // so "/a", NUL, "b" fails there, although the encoder copies such NULs; the round trips below
  // use none. A blob size is read as signed: ff ff ff ff is -1.
  const Malformed cases[] = {
      {"empty", {}, "no bytes"},
      {"odd length", bytesOf({0x2f, 0, 0, 0, 0x2c}), "length is not a multiple of 4"},
      {"address without NUL", bytesOf({0x2f, 0x61, 0x62, 0x63}),
       "address: OSC-string without a NUL"},
      {"address padding", bytesOf({0x2f, 0, 1, 0, 0x2c, 0, 0, 0}), "address: nonzero padding byte"},
      {"embedded NUL in address", bytesOf({0x2f, 0x61, 0, 0x62, 0, 0, 0, 0, 0x2c, 0, 0, 0}),
       "address: nonzero padding byte"},
      {"address without slash", bytesOf({0x61, 0, 0, 0, 0x2c, 0, 0, 0}),
       "address does not begin with /"},
      {"no type tags", bytesOf({0x2f, 0, 0, 0}), "type-tag text missing"},
      {"type tags without comma", bytesOf({0x2f, 0, 0, 0, 0x69, 0, 0, 0}),
       "type-tag text does not begin with ,"},
      {"int32 missing", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x69, 0, 0}), "data missing for tag i"},
      {"float64 cut short", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x64, 0, 0, 0, 0, 0, 0}),
       "data missing for tag d"},
      {"string missing", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0}), "data missing for tag s"},
      {"string without NUL", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0, 0x68, 0x69, 0x6a, 0x6b}),
       "string argument: OSC-string without a NUL"},
      {"string padding", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0, 0x68, 0x69, 0, 1}),
       "string argument: nonzero padding byte"},
      {"blob beyond data", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4}),
       "blob size beyond the data"},
      {"negative blob size", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0xff, 0xff, 0xff, 0xff}),
       "negative blob size"},
      {"blob padding", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 1, 1, 0, 7, 0}),
       "blob: nonzero padding byte"},
      {"unsupported tag", bytesOf({0x2f, 0, 0, 0, 0x2c, 0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "unsupported type tag t"},
      {"trailing bytes", bytesOf({0x2f, 0, 0, 0, 0x2c, 0, 0, 0, 0, 0, 0, 0}),
       "bytes left after the last argument"},
  };
  for (const Malformed& c : cases) {
    osc_decoder::Decoded decoded = osc_decoder::decode(c.Input);
    EXPECT_FALSE(decoded.Message) << c.Label;
    EXPECT_EQ(decoded.Error, c.Reason) << c.Label;
  }
}

// --- Round trip through the independent decoder ---------------------------------------------

struct RoundTripCase {
  std::string Name;
  OSCMessage Message;
  // Written out next to Message and not derived from it, since a conversion changes the value: the
  // word 0x100000005 under "i" comes back as 5.
  osc_decoder::Message Decoded;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.Name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheExpectedValues) {
  const RoundTripCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  osc_decoder::Decoded decoded = osc_decoder::decode(bytes.value());
  ASSERT_TRUE(decoded.Message) << decoded.Error << " in " << hex(bytes.value());
  EXPECT_EQ(*decoded.Message, c.Decoded);

  // ToBytes supplies the room, so encodeInto must manage with exactly that size, and its bytes are
  // decoded separately.
  const Result<Bytes> into = encodedInto(c.Message, bytes.value().size());
  ASSERT_TRUE(into.ok()) << into.error().Message;
  osc_decoder::Decoded decodedInto = osc_decoder::decode(into.value());
  ASSERT_TRUE(decodedInto.Message) << decodedInto.Error << " in " << hex(into.value());
  EXPECT_EQ(*decodedInto.Message, c.Decoded);
}

std::vector<RoundTripCase> roundTrips() {
  std::vector<std::uint8_t> kibibyte = counting(1024);
  return {
      {"no_arguments", {"/", {}}, {"/", ",", {}}},
      {"worked_example",
       {"/test", {{std::int32_t{1}, "i"}, {"hi"s, "s"}}},
       {"/test", ",is", {std::int32_t{1}, "hi"s}}},
      {"eight_kinds",
       {"/all",
        {{std::int32_t{7}, "i"},
         {0.25f, "f"},
         {"text"s, "s"},
         {std::int64_t{-2}, "h"},
         {1.5, "d"},
         {false, "T"},
         {std::monostate{}, "N"},
         {counting(16), "b"}}},
       {"/all",
        ",ifshdTNb",
        {std::int32_t{7}, 0.25f, "text"s, std::int64_t{-2}, 1.5, true, Nil{}, Blob{counting(16)}}}},
      {"conversions",
       {"/conv",
        {{OSCWord{0x100000005}, "i"},
         {std::int32_t{-1}, "h"},
         {0.1, "f"},
         {0.1f, "d"},
         {std::int64_t{1} << 40, "f"},
         {1e39, "f"}}},
       {"/conv",
        ",ihfdff",
        {std::int32_t{5}, std::int64_t{-1}, 0.1f, double{0.1f}, 0x1p40f,
         std::numeric_limits<float>::infinity()}}},
      {"texts_of_every_length",
       {"/texts",
        {{""s, "s"}, {"a"s, "s"}, {"ab"s, "s"}, {"abc"s, "s"}, {"abcd"s, "s"}, {"abcde"s, "s"}}},
       {"/texts", ",ssssss", {""s, "a"s, "ab"s, "abc"s, "abcd"s, "abcde"s}}},
      {"blobs_of_every_length",
       {"/blobs",
        {{counting(0), "b"},
         {counting(1), "b"},
         {counting(2), "b"},
         {counting(3), "b"},
         {counting(4), "b"},
         {counting(5), "b"}}},
       {"/blobs",
        ",bbbbbb",
        {Blob{counting(0)}, Blob{counting(1)}, Blob{counting(2)}, Blob{counting(3)},
         Blob{counting(4)}, Blob{counting(5)}}}},
      {"colour_and_flags",
       {"/c", {{OSCColor{1, 2, 3, 4}, "r"}, {true, "F"}, {"x"s, "I"}, {false, "T"}}},
       {"/c", ",rFIT", {Color{1, 2, 3, 4}, false, Infinitum{}, true}}},
      {"kibibyte_blob", {"/a", {{kibibyte, "b"}}}, {"/a", ",b", {Blob{kibibyte}}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Messages, RoundTrip, testing::ValuesIn(roundTrips()),
                         caseName<RoundTripCase>);

// --- Bundles ----------------------------------------------------------------------------------

// The pieces of the bundle tables below, as hex.
constexpr const char* kBundleHex = "23 62 75 6e 64 6c 65 00";  // "#bundle" and its NUL
constexpr const char* kImmediatelyHex = "00 00 00 00 00 00 00 01";

OSCMessage freqMessage() { return {"/synth/freq", {{440.0f, "f"}}}; }
// 12 bytes of address, 4 of tags and 4 of float: 20, or 0x14, the element size that the bundle
// table puts before it.
constexpr const char* kFreqHex = "2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00";
OSCMessage testMessage() { return {"/test", {{std::int32_t{1}, "i"}, {"hi"s, "s"}}}; }
constexpr const char* kTestHex = "2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00";
OSCMessage aMessage() { return {"/a", {}}; }
constexpr const char* kAHex = "2f 61 00 00 2c 00 00 00";

// 2026-12-20 10:00:00.5 UTC, and the next two tags after it.
constexpr OSCTimeTag kNoonTag{0xeed225a0'80000000};
// One fraction later, 2^-32 s, which is the smallest step a tag has, so the order checks work at
// the finest difference.
constexpr OSCTimeTag kNoonTag1{kNoonTag.Value + 1};
constexpr OSCTimeTag kNoonTag2{kNoonTag.Value + 2};
constexpr const char* kNoonHex = "ee d2 25 a0 80 00 00 00";
constexpr const char* kNoon1Hex = "ee d2 25 a0 80 00 00 01";
constexpr const char* kNoon2Hex = "ee d2 25 a0 80 00 00 02";

std::string spaced(std::initializer_list<std::string> pieces) {
  std::string out;
  // Joins with single spaces and none at the ends, which is the form hex gives.
  for (const std::string& piece : pieces) out += (out.empty() ? "" : " ") + piece;
  return out;
}

struct BundleCase {
  std::string Name;
  OSCBundle Bundle;
  std::string Bytes;
};

void PrintTo(const BundleCase& c, std::ostream* out) { *out << c.Name; }

class BundleBytes : public testing::TestWithParam<BundleCase> {};

TEST_P(BundleBytes, AreExactlyInEveryForm) {
  const BundleCase& c = GetParam();
  const Result<Bytes> bytes = c.Bundle.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(hex(bytes.value()), c.Bytes);
  expectEncodesInto(c.Bundle, c.Bytes);
  // Every room short of the size is too small, and nothing lands past its end.
  for (std::size_t room = 0; room < bytes.value().size(); ++room) {
    // The cut falls in turn inside the header, the tag, a size field and a nested element, and the
    // guard check in encodedInto runs for each of these rooms.
    const Result<Bytes> written = encodedInto(c.Bundle, room);
    ASSERT_FALSE(written.ok()) << "room " << room;
    EXPECT_EQ(written.error().Message, kBufferTooSmall) << "room " << room;
  }
}

// An element's size counts the element without its own 4 size bytes. The nested bundle around
// testMessage is 16 for header and tag, 4 for the size and 20 for the message: 40, or 0x28. With
// two levels the inner is 16 + 4 + 8 = 28 (0x1c) and the middle 16 + 4 + 28 = 48 (0x30). A nested
// tag may equal the enclosing one.
std::vector<BundleCase> bundles() {
  return {
      {"empty_immediately", {kImmediately, {}}, spaced({kBundleHex, kImmediatelyHex})},
      {"empty_by_default_immediately", OSCBundle{}, spaced({kBundleHex, kImmediatelyHex})},
      {"empty_timed", {kNoonTag, {}}, spaced({kBundleHex, kNoonHex})},
      {"one_message",
       {kImmediately, {freqMessage()}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 14", kFreqHex})},
      {"several_messages_in_order",
       {kNoonTag, {freqMessage(), testMessage(), aMessage()}},
       spaced({kBundleHex, kNoonHex, "00 00 00 14", kFreqHex, "00 00 00 14", kTestHex,
               "00 00 00 08", kAHex})},
      {"nested_between_messages",
       {kNoonTag, {aMessage(), OSCBundle{kNoonTag1, {testMessage()}}, aMessage()}},
       spaced({kBundleHex, kNoonHex, "00 00 00 08", kAHex, "00 00 00 28", kBundleHex, kNoon1Hex,
               "00 00 00 14", kTestHex, "00 00 00 08", kAHex})},
      {"nested_empty_with_the_same_tag",
       {kNoonTag, {OSCBundle{kNoonTag, {}}}},
       spaced({kBundleHex, kNoonHex, "00 00 00 10", kBundleHex, kNoonHex})},
      {"two_levels_inside_immediately",
       {kImmediately, {OSCBundle{kNoonTag1, {OSCBundle{kNoonTag2, {aMessage()}}}}}},
       spaced({kBundleHex, kImmediatelyHex, "00 00 00 30", kBundleHex, kNoon1Hex, "00 00 00 1c",
               kBundleHex, kNoon2Hex, "00 00 00 08", kAHex})},
  };
}

INSTANTIATE_TEST_SUITE_P(Encoded, BundleBytes, testing::ValuesIn(bundles()), caseName<BundleCase>);

// Equality reaches into nested bundles: their tags, and their messages' arguments.
TEST(OSCBundleEquality, ComparesTagsAndElementsAtEveryLevel) {
  const OSCBundle original{kNoonTag, {aMessage(), OSCBundle{kNoonTag1, {testMessage()}}}};
  // A copy that is changed in one place at a time and set back in between, so a difference cannot
  // come from an earlier change.
  OSCBundle other = original;
  EXPECT_TRUE(other == original);
  std::get<OSCBundle>(other.Elements[1]).TimeTag = kNoonTag2;
  EXPECT_FALSE(other == original);
  other = original;
  std::get<OSCMessage>(std::get<OSCBundle>(other.Elements[1]).Elements[0]).Args[0].Value =
      std::int32_t{2};
  EXPECT_FALSE(other == original);
  other = original;
  // Removes the last element; what is left still matches, so the number of elements has to be
  // compared.
  other.Elements.pop_back();
  EXPECT_FALSE(other == original);
}

const std::string kEarlierTag = "OSC bundle time tag is earlier than its enclosing bundle's";

struct BundleErrorCase {
  std::string Name;
  OSCBundle Bundle;
  std::string Error;
};

void PrintTo(const BundleErrorCase& c, std::ostream* out) { *out << c.Name; }

class BundleError : public testing::TestWithParam<BundleErrorCase> {};

TEST_P(BundleError, IsTheFirstFailureDepthFirstAndGivesNoBytes) {
  const BundleErrorCase& c = GetParam();
  const Result<Bytes> bytes = c.Bundle.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  expectRefusedInto(c.Bundle, c.Error);
}

// Elements are checked in order and depth first, and a nested bundle's tag before its elements:
// noAddress ahead of earlier names the address, earlier ahead of noAddress names the tag. The
// comparison is with the direct parent: kNoonTag1 inside kNoonTag2 fails although it is later than
// the outermost kNoonTag. The immediate tag is the number 1, so it is earlier than the time around
// it.
std::vector<BundleErrorCase> bundleErrors() {
  const OSCMessage noAddress{"", {}};
  const OSCMessage badInt32{"/x", {{"no"s, "i"}}};
  // One fraction below kNoonTag, the closest tag that must be refused; an equal one is accepted in
  // the bundle table.
  const OSCBundle earlier{OSCTimeTag{kNoonTag.Value - 1}, {}};
  return {
      {"message_without_address", {kImmediately, {aMessage(), noAddress}}, kNoAddress},
      {"failing_message_deep_inside",
       {kImmediately,
        {aMessage(), OSCBundle{kNoonTag, {testMessage(), OSCBundle{kNoonTag, {badInt32}}}},
         aMessage()}},
       "OSC arg had int32 type but non-number value"},
      {"time_tag_type_stays_unsupported",
       {kImmediately, {OSCMessage{"/x", {{std::monostate{}, "t"}}}}},
       "unsupported OSC argument type: t"},
      {"first_failing_element_named", {kImmediately, {OSCMessage{"x", {}}, noAddress}}, kNoSlash},
      {"nested_tag_one_fraction_earlier", {kNoonTag, {earlier}}, kEarlierTag},
      {"nested_immediately_inside_a_time", {kNoonTag, {OSCBundle{kImmediately, {}}}}, kEarlierTag},
      {"compared_with_the_enclosing_bundle_not_the_outermost",
       {kNoonTag, {OSCBundle{kNoonTag2, {OSCBundle{kNoonTag1, {}}}}}},
       kEarlierTag},
      {"tag_checked_before_the_nested_elements",
       {kNoonTag, {OSCBundle{earlier.TimeTag, {noAddress}}}},
       kEarlierTag},
      {"earlier_element_failure_before_a_tag", {kNoonTag, {noAddress, earlier}}, kNoAddress},
      {"tag_before_a_later_element_failure", {kNoonTag, {earlier, noAddress}}, kEarlierTag},
  };
}

INSTANTIATE_TEST_SUITE_P(Checks, BundleError, testing::ValuesIn(bundleErrors()),
                         caseName<BundleErrorCase>);

// An element's size field is a signed 32-bit number, like a blob's, so an element of more than
// 2^31 - 1 bytes cannot be stated; the largest is 2^31 - 4, the last multiple of 4 below.
// One blob of about 2 GiB serves every case: it is moved, never copied, and shrinking it keeps
// its memory.
TEST(Regression, BundleElementBeyondTheSizeFieldFailsAsTooLarge) {
  const std::string tooLarge = "OSC bundle element too large";
  OSCBundle holding{kImmediately, {}};
  holding.Elements.emplace_back(OSCMessage{"/big", {}});
  // Points into holding, whose blob is put in and shrunk through it, so it must not be used after
  // holding is moved below.
  OSCMessage& message = std::get<OSCMessage>(holding.Elements[0]);
  // "/big" 8 bytes, ",b" 4, the blob's size 4, then the blob: 2^31 - 17 bytes and 1 of padding.
  message.Args.push_back(OSCArg{Bytes(kMaxBlobSize - 16), "b"});
  // The blob is 2^31 - 1 - 16 = 2^31 - 17 bytes, within its own limit; with padding and 16 bytes
  // in front, the message is exactly 2^31. A message on its own has no size field, so encodedSize
  // accepts it and just the bundle around it fails.
  ASSERT_EQ(encodedSize(message).value(), std::size_t{1} << 31);
  expectRefusedInto(holding, tooLarge);
  // Refused before any output is made, so no 2 GiB buffer is allocated and filled.
  const Result<Bytes> owned = holding.ToBytes();
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(owned.error().Message, tooLarge);

  // 2^31 - 20 bytes, a multiple of 4 and so without padding; the 16 bytes in front make it 2^31 -
  // 4.
  std::get<Bytes>(message.Args[0].Value).resize(kMaxBlobSize - 19);
  ASSERT_EQ(encodedSize(message).value(), (std::size_t{1} << 31) - 4);
  // Just the size is asked for: writing this bundle would need a second buffer of about 2 GiB.
  const Result<std::size_t> largest = encodedSize(holding);
  ASSERT_TRUE(largest.ok()) << largest.error().Message;
  // 16 for header and tag, 4 for the element's size, then the element itself.
  EXPECT_EQ(largest.value(), 16 + 4 + (std::size_t{1} << 31) - 4);

  // A bundle around that one holds an element 20 bytes larger: too large in its turn.
  OSCBundle nesting{kImmediately, {}};
  // As an element, holding is 16 + 4 + 2^31 - 4 = 2^31 + 16 bytes, so the error now comes from the
  // outer level.
  nesting.Elements.emplace_back(std::move(holding));
  expectRefusedInto(nesting, tooLarge);
}

// --- Time tags -------------------------------------------------------------------------------

namespace time_tags {

using namespace std::chrono;

using Nanotime = sys_time<nanoseconds>;

// The fraction borders of one clock tick, for the clock resolutions of the standard libraries in
// use: nanoseconds (libstdc++) and microseconds (libc++). A fraction is 2^-32 s, about 0.23 ns.
struct TickBorders {
  nanoseconds Tick;
  std::uint64_t OneTickUp;     // one tick, in fractions rounded up
  std::uint64_t LastTickUp;    // the last tick of a second, rounded up
  std::uint64_t BelowOneTick;  // the largest fraction that reads as no tick at all
};
// 1 ns is 4.29 fractions, up to 5; 999,999,999 ns is 4,294,967,291.7, up to 0xfffffffc.
constexpr TickBorders kNanosecondBorders{1ns, 5, 0xfffffffc, 4};
// 1 us is 4,294.97 fractions, up to 0x10c7; 999,999 us is 4,294,963,001.03, up to 0xffffef3a.
constexpr TickBorders kMicrosecondBorders{1us, 0x10c7, 0xffffef3a, 0x10c6};
// A clock with another tick falls to the microsecond borders, which do not fit it; the macro below
// compares Tick and skips the test.
constexpr TickBorders kBorders =
    std::is_same_v<system_clock::duration, nanoseconds> ? kNanosecondBorders : kMicrosecondBorders;
// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper, and the test would go on.
#define SKIP_UNLESS_KNOWN_CLOCK()                                                               \
  if (system_clock::duration{1} != kBorders.Tick) {                                             \
    GTEST_SKIP() << "the clock ticks in neither nanoseconds nor microseconds: no borders here"; \
  }

std::string tagText(OSCTimeTag tag) {
  // Eight digits, a point, eight digits and the closing NUL need 18 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "%08x.%08x", static_cast<unsigned>(tag.Value >> 32),
                static_cast<unsigned>(tag.Value & 0xffffffffu));
  return text;
}

std::string timeText(Nanotime time) {
  // floor rounds towards the past, so a time before 1970 gets the right day: 1 ns before the epoch
  // is 1969-12-31 and 23:59:59.999999999, where truncation would give 1970-01-01 and a negative
  // clock.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(clock.hours().count()),
                static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return text;
}

// Time tags count from here, 2208988800 seconds before 1970, which is 0x83aa7e80.
constexpr sys_days k1900 = 1900y / January / 1;
constexpr sys_days k1968 = 1968y / January / 20;
constexpr sys_days k1970 = 1970y / January / 1;
constexpr sys_days k2026 = 2026y / December / 20;
constexpr sys_days k2036 = 2036y / February / 7;
constexpr sys_days k2104 = 2104y / February / 26;

// The first instant whose seconds field is 0 again, and the ends of the window that
// timeTagToTimePoint reads.
constexpr sys_seconds kWrap = k2036 + 6h + 28min + 16s;
// 2^31 seconds after 1900, the first instant whose seconds field has its top bit set.
constexpr sys_seconds kWindowStart = k1968 + 3h + 14min + 8s;
// 2^31 seconds after the wrap and the first instant outside the window: its field is 0x80000000
// again, which reads back as 1968.
constexpr sys_seconds kWindowEnd = k2104 + 9h + 42min + 24s;

struct TimeCase {
  const char* Label;
  Nanotime Time;
  std::uint64_t Tag;
};

// From a clock time: the fraction rounds up, towards the later time.
TEST(TimePointToTimeTag, RoundsTheFractionUpAndWrapsTheSecondsIn2036) {
  SKIP_UNLESS_KNOWN_CLOCK();
  // The rows are built from the clock's own tick, so the same table serves both resolutions.
  const nanoseconds tick = kBorders.Tick;
  // With nanoseconds, one tick is 4.29 fractions and becomes 5, while half a second is exactly
  // 2^31. The seconds field keeps 32 bits, so the wrap gives 0 and the window's end 0x80000000
  // again. One tick before 1970 belongs to the second before, 0x83aa7e7f, with a fraction near the
  // top.
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"a whole second", k2026 + 10h, 0xeed225a0'00000000},
      {"one tick rounds up", k2026 + 10h + tick, 0xeed225a0'00000000 | kBorders.OneTickUp},
      {"half a second is exact", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the last tick of a second", k2026 + 10h + 1s - tick,
       0xeed225a0'00000000 | kBorders.LastTickUp},
      {"before the clock's epoch", k1970 - tick, 0x83aa7e7f'00000000 | kBorders.LastTickUp},
      {"the NTP epoch", k1900, 0x00000000'00000000},
      {"the start of the read window", kWindowStart, 0x80000000'00000000},
      {"the last tick before the wrap", kWrap - tick, 0xffffffff'00000000 | kBorders.LastTickUp},
      {"the wrap", kWrap, 0x00000000'00000000},
      {"just after the wrap", kWrap + tick, kBorders.OneTickUp},
      {"the last tick of the read window", kWindowEnd - tick,
       0x7fffffff'00000000 | kBorders.LastTickUp},
      {"the end of the read window wraps again", kWindowEnd, 0x80000000'00000000},
  };
  for (const TimeCase& c : cases) {
    // Exact, as the rows are whole numbers of ticks; the cast is needed because nanoseconds do not
    // convert to a coarser clock by themselves.
    const auto time = time_point_cast<system_clock::duration>(c.Time);
    // Compared as text, so a failure shows the seconds and the fraction apart.
    EXPECT_EQ(tagText(timePointToTimeTag(time)), tagText(OSCTimeTag{c.Tag})) << c.Label;
  }
}

// To a clock time: the fraction rounds down, towards the earlier time.
TEST(TimeTagToTimePoint, RoundsTheFractionDownAndReadsTheWindowAroundTheWrap) {
  SKIP_UNLESS_KNOWN_CLOCK();
  const nanoseconds tick = kBorders.Tick;
  // With nanoseconds, a fraction of 4 is 0.93 ns and reads as none, 5 is 1.16 ns and reads as one;
  // BelowOneTick is the last value before that step. The largest fraction stays within its second.
  // The immediate tag, value 1, reads like tag 0 as the wrap in 2036, so a caller must compare
  // with kImmediately beforehand to tell them apart.
  const TimeCase cases[] = {
      {"the clock's epoch", k1970, 0x83aa7e80'00000000},
      {"fraction 1 rounds down", k2026 + 10h, 0xeed225a0'00000001},
      {"the largest fraction below a tick rounds down", k2026 + 10h,
       0xeed225a0'00000000 | kBorders.BelowOneTick},
      {"one tick", k2026 + 10h + tick, 0xeed225a0'00000000 | (kBorders.BelowOneTick + 1)},
      {"half a second", k2026 + 10h + 500ms, 0xeed225a0'80000000},
      {"the largest fraction", k2026 + 10h + 1s - tick, 0xeed225a0'ffffffff},
      {"the first field of the window", kWindowStart, 0x80000000'00000000},
      {"the last tag before the wrap", kWrap - tick, 0xffffffff'ffffffff},
      {"field 0 is the wrap", kWrap, 0x00000000'00000000},
      {"immediately is no time", kWrap, kImmediately.Value},
      {"the last tag of the window", kWindowEnd - tick, 0x7fffffff'ffffffff},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(timeText(timeTagToTimePoint(OSCTimeTag{c.Tag})), timeText(c.Time)) << c.Label;
  }
}

// Rounding up one way and down the other gives every clock tick back, on both sides of a
// second's border and of the wrap, across the whole window.
TEST(TimeTagConversions, GiveEveryClockTimeInTheWindowBack) {
  using Tick = system_clock::duration;
  // The second before the wrap and the wrap itself stand side by side, and the window's two ends
  // are the first and last seconds that can come back.
  for (const system_clock::time_point second : std::initializer_list<system_clock::time_point>{
           kWindowStart, k1970, k2026 + 10h, kWrap - 1s, kWrap, kWindowEnd - 1s}) {
    // Covers 3000 ticks at either end of the second. Rounding down both ways would lose a tick: 1
    // ns would become 4 fractions, which read as 0; rounded up to 5, it reads as 1.
    for (Tick offset{0}; offset < Tick{3000}; ++offset) {
      for (const system_clock::time_point time :
           {second + offset, second + 1s - Tick{1} - offset}) {
        // ASSERT stops at the first difference; the loops make 6 * 3000 * 2 = 36,000 comparisons.
        ASSERT_EQ(timeText(timeTagToTimePoint(timePointToTimeTag(time))), timeText(time));
      }
    }
  }
}

}  // namespace time_tags

// --- The independent decoder reads bundles ---------------------------------------------------

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "#bundle" and its NUL.
const Bytes kHeader = bytesOf({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0});
// The message "/a" without arguments, 8 bytes.
const Bytes kMessageA = bytesOf({0x2f, 0x61, 0, 0, 0x2c, 0, 0, 0});
// The element size that goes in front of kMessageA.
const Bytes kSize8 = bytesOf({0, 0, 0, 8});
const Bytes kTag1 = bytesOf({0, 0, 0, 0, 0, 0, 0, 1});
// Leaves room below it: the tag 8 inside a bundle with tag 9 is the earlier-tag case.
const Bytes kTag9 = bytesOf({0, 0, 0, 0, 0, 0, 0, 9});

TEST(OscDecoder, ReadsBundles) {
  const osc_decoder::Message a{"/a", ",", {}};
  struct Case {
    const char* Label;
    Bytes Input;
    osc_decoder::Bundle Expected;
  };
  // The nested bundle is 16 + 4 + 8 = 28 bytes, and a second element follows it, so the decoder
  // must come back to the outer level at the right place.
  const Case cases[] = {
      {"empty", join({kHeader, kTag1}), {1, {}}},
      {"one message",
       join({kHeader, bytesOf({1, 2, 3, 4, 5, 6, 7, 8}), kSize8, kMessageA}),
       {0x0102030405060708, {a}}},
      {"a nested bundle with the same tag",
       join({kHeader, kTag9, bytesOf({0, 0, 0, 28}), kHeader, kTag9, kSize8, kMessageA, kSize8,
             kMessageA}),
       {9, {osc_decoder::Bundle{9, {a}}, a}}},
  };
  for (const Case& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    ASSERT_TRUE(decoded.Packet) << c.Label << ": " << decoded.Error;
    EXPECT_EQ(*decoded.Packet, osc_decoder::Packet{c.Expected}) << c.Label;
  }
  // decodePacket takes a lone message as well, so one call reads either kind of packet.
  osc_decoder::DecodedPacket message = osc_decoder::decodePacket(kMessageA);
  ASSERT_TRUE(message.Packet) << message.Error;
  EXPECT_EQ(*message.Packet, osc_decoder::Packet{a});
}

TEST(OscDecoder, RejectsMalformedBundles) {
  struct Malformed {
    const char* Label;
    Bytes Input;
    const char* Reason;
  };
  // Element sizes are read as signed: ff ff ff f8 is -8 and not a large number. Size 12 fails
  // because 8 bytes are left. "#bundles" with its padding is 12 bytes, so it passes the length
  // check and fails on the header. A reason from inside an element carries the element's number,
  // counted from 1, once per level: "element 1: element 1:".
  const Malformed cases[] = {
      {"other header", bytesOf({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x73, 0, 0, 0, 0}),
       "a packet beginning with # is not #bundle"},
      {"odd length", join({kHeader, bytesOf({0, 0})}), "length is not a multiple of 4"},
      {"time tag cut short", join({kHeader, bytesOf({0, 0, 0, 1})}), "bundle time tag missing"},
      {"zero size", join({kHeader, kTag1, bytesOf({0, 0, 0, 0})}),
       "element 1: size is not positive"},
      {"negative size", join({kHeader, kTag1, bytesOf({0xff, 0xff, 0xff, 0xf8}), kMessageA}),
       "element 1: size is not positive"},
      {"size not a multiple of 4", join({kHeader, kTag1, bytesOf({0, 0, 0, 6}), kMessageA}),
       "element 1: size is not a multiple of 4"},
      {"size beyond the bundle", join({kHeader, kTag1, bytesOf({0, 0, 0, 12}), kMessageA}),
       "element 1: size beyond the bundle"},
      {"element that is no message",
       join({kHeader, kTag1, kSize8, kMessageA, bytesOf({0, 0, 0, 4, 0x61, 0, 0, 0})}),
       "element 2: address does not begin with /"},
      {"nested tag earlier",
       join({kHeader, kTag9, bytesOf({0, 0, 0, 16}), kHeader, bytesOf({0, 0, 0, 0, 0, 0, 0, 8})}),
       "element 1: bundle time tag earlier than its enclosing bundle's"},
      {"fault deep inside",
       join({kHeader, kTag1, bytesOf({0, 0, 0, 28}), kHeader, kTag1, kSize8,
             bytesOf({0x2f, 0x61, 0, 0, 0x2c, 0x69, 0, 0})}),
       "element 1: element 1: data missing for tag i"},
  };
  for (const Malformed& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    EXPECT_FALSE(decoded.Packet) << c.Label;
    EXPECT_EQ(decoded.Error, c.Reason) << c.Label;
  }
}

}  // namespace
}  // namespace tessera
