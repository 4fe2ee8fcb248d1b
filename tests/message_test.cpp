// Messages: each tag with the kinds it accepts and rejects, whole messages through every entry
// point, their errors, and their bytes read back by the test decoder.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "case_name.h"
#include "encode_into_checks.h"
#include "encoder_tables.h"
#include "hex.h"
#include "osc_decoder.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::string_literals;  // "a\0b"s keeps its embedded NUL
using namespace test_tables;
using osc_decoder::Blob;
using osc_decoder::Color;
using osc_decoder::Infinitum;
using osc_decoder::Nil;
using test_support::caseName;
using test_support::counting;
using test_support::encodedInto;
using test_support::expectEncodesInto;
using test_support::expectRefusedInto;
using test_support::hex;

// Each part is filled with NULs to a multiple of four bytes. "/test" has 5 characters and takes 8
// bytes, ",is" takes 4, the big-endian int32 takes 4 and "hi" takes 4, so 20 bytes in all. The
// error text streamed after the assertion is read only when the assertion fails, which is when an
// error exists.
TEST(ToBytes, GivesTheAddressTagsAndDataOfAnInt32AndAText) {
  OSCMessage message{"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}};
  Result<Bytes> bytes = message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(bytes.value(), (Bytes{0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0,    0,    0x2c, 0x69,
                                  0x73, 0,    0,    0,    0,    1, 0x68, 0x69, 0,    0}));
}

// --- Each tag with the value kinds it accepts -----------------------------------------------

struct ArgCase {
  std::string Name;
  OSCArg Arg;
  // Lowercase hex pairs with single spaces, the form hex() prints. An empty text means the tag
  // writes no data. It must not be null, because the test builds a std::string from it.
  const char* Data;  // what argsToBuffer gives for the argument alone
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ArgCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ArgCase& c, std::ostream* out) { *out << c.Name; }

class ArgData : public testing::TestWithParam<ArgCase> {};

// Runs each case by two routes: argsToBuffer gives the data alone, then a message at /x must hold
// the same data after its address and type tags. Both sides are compared as hex text, so a failure
// shows readable bytes.
TEST_P(ArgData, IsWrittenByTheTag) {
  const ArgCase& c = GetParam();
  Result<Bytes> data = argsToBuffer({c.Arg});
  ASSERT_TRUE(data.ok()) << data.error().Message;
  EXPECT_EQ(hex(data.value()), c.Data);

  // Alone in a message: the address /x, the type-tag text, then the same data.
  const std::string tag =
      hex(std::span{reinterpret_cast<const std::uint8_t*>(c.Arg.Type.data()), 1});
  // The separating space is added only when there is data. For i_int32 the whole text is "2f 78 00
  // 00 2c 69 00 00 00 00 00 01"; for a "T" case it ends at "2c 54 00 00", and a trailing space
  // would make the comparison fail.
  const std::string tail = std::string{c.Data}.empty() ? "" : " " + std::string{c.Data};
  // The two zero bytes after the tag fit one-letter types only: a comma, one letter and two NULs
  // fill four bytes. A case with a longer Type would need its padding computed, and the tag above
  // reads just the first character.
  expectEncodesInto({"/x", {c.Arg}}, "2f 78 00 00 2c " + tag + " 00 00" + tail);
}

// Kept as a double so that arguments built from it hold a double, and so that nextafter moves by
// one double step, far smaller than the gap between neighbouring floats.
constexpr double kFloatMax = FLT_MAX;
// Halfway between FLT_MAX and 2^128: the tie rounds to even, which is the infinity.
constexpr double kFloatOverflowTie = 0x1.ffffffp127;
// Serves both as an argument value and as the direction in which nextafter steps upwards from
// kFloatMax.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The C++ type of each value picks the kind under test, so 0.1f and 0.1 are different cases: under
// "d" the float widens to 3f b9 99 99 a0 00 00 00 and is not turned into the double nearest 0.1.
// Two more worked values: 16777217 is 2^24 + 1, midway between two floats, and goes to the even
// one, 2^24. For 0x123456789 under "f", the 23 bits kept after the leading one are 0x11a2b3, and
// the remainder is over half, so they become 0x11a2b4, giving 4f 91 a2 b4.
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
      {"f_word_beyond_32_bits", {OSCWord{0x123456789}, "f"}, "4f 91 a2 b4"},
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
      {"d_word_beyond_32_bits", {OSCWord{0x123456789}, "d"}, "41 f2 34 56 78 90 00 00"},
      // "s", "b", "r".
      {"s_text", {"hi"s, "s"}, "68 69 00 00"},
      {"s_empty_text", {""s, "s"}, "00 00 00 00"},
      {"s_text_of_four", {"abcd"s, "s"}, "61 62 63 64 00 00 00 00"},
      {"b_empty", {Bytes{}, "b"}, "00 00 00 00"},
      {"b_five_bytes", {counting(5, 1), "b"}, "00 00 00 05 01 02 03 04 05 00 00 00"},
      {"b_eight_bytes_no_extra_padding",
       {counting(8, 1), "b"},
       "00 00 00 08 01 02 03 04 05 06 07 08"},
      {"r_in_order_r_g_b_a", {OSCColor{1, 2, 3, 4}, "r"}, "01 02 03 04"},
      {"r_full_range", {OSCColor{0xff, 0x00, 0x80, 0x7f}, "r"}, "ff 00 80 7f"},
      // "T", "F", "N", "I": no data, whatever the value.
      {"T_with_false", {false, "T"}, ""},
      {"F_with_true", {true, "F"}, ""},
      {"N_with_none", {std::monostate{}, "N"}, ""},
      {"I_with_text", {"x"s, "I"}, ""},
      {"T_with_blob", {counting(3, 1), "T"}, ""},
  };
}

INSTANTIATE_TEST_SUITE_P(Accepted, ArgData, testing::ValuesIn(acceptedArgs()), caseName);

// The parts follow each other with nothing between them: 4 bytes for the int32, 4 for "hi", none
// for "T", 8 for the blob (size 1, the byte 09, three zeros) and 4 for the float. "T" sits in the
// middle to show that a tag without data leaves no gap.
TEST(ArgsToBuffer, JoinsTheArgumentsDataInOrderWithoutTags) {
  Result<Bytes> data = argsToBuffer(
      {{std::int32_t{1}, "i"}, {"hi"s, "s"}, {false, "T"}, {Bytes{9}, "b"}, {0.5f, "f"}});
  ASSERT_TRUE(data.ok()) << data.error().Message;
  EXPECT_EQ(hex(data.value()), "00 00 00 01 68 69 00 00 00 00 00 01 09 00 00 00 3f 00 00 00");

  // An empty argument list is a success with no bytes, not an error.
  Result<Bytes> none = argsToBuffer({});
  ASSERT_TRUE(none.ok()) << none.error().Message;
  EXPECT_TRUE(none.value().empty());
}

// --- Each tag with a kind it rejects, and the unsupported tags --------------------------------

struct RejectCase {
  std::string Name;
  OSCArg Arg;
  // The exact text expected, not a fragment of it. It is a std::string because the error for the
  // type "s\0" itself contains a NUL, where a plain C string would end early.
  std::string Error;
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.Name; }

class RejectedArg : public testing::TestWithParam<RejectCase> {};

// Four checks share one expected text: the argument alone through argsToBuffer, then after a good
// argument through ToBytes, then both messages through expectRefusedInto. The text names no
// argument position, so it has to be the same wherever the bad argument stands.
TEST_P(RejectedArg, FailsWithItsMessageAloneAndAfterAGoodArgument) {
  const RejectCase& c = GetParam();
  Result<Bytes> data = argsToBuffer({c.Arg});
  // The bytes are streamed only when the assertion fails, that is when the result does hold a
  // value. Calling value() outside such a message would touch a result that has none.
  ASSERT_FALSE(data.ok()) << hex(data.value());
  EXPECT_EQ(data.error().Message, c.Error);

  // A good first argument changes nothing: the whole message fails, no bytes are given.
  OSCMessage message{"/x", {{std::int32_t{7}, "i"}, c.Arg}};
  Result<Bytes> bytes = message.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  expectRefusedInto({"/x", {c.Arg}}, c.Error);
  expectRefusedInto(message, c.Error);
}

// The kind decides, not the value: an int64 of 1 would fit "i" and is still refused, and the text
// "1" is not parsed as a number. A text with a NUL inside is refused because an OSC string ends at
// its first NUL, so "a\0bcd" would be read back as "a". The type is matched over its full length,
// so "ii" and "s" followed by a NUL are unsupported, and the error repeats the type as given, down
// to nothing for an empty one.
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
      {"s_text_with_nul", {"a\0bcd"s, "s"}, kNulInString},
      {"s_text_ending_in_nul", {"abc\0"s, "s"}, kNulInString},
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

INSTANTIATE_TEST_SUITE_P(ByTag, RejectedArg, testing::ValuesIn(rejectedArgs()), caseName);

// --- Whole messages -------------------------------------------------------------------------

class MessageBytes : public testing::TestWithParam<MessageCase> {};

// ToBytes is checked against the bytes in the table, and expectEncodesInto gets the same expected
// text, so the two routes cannot drift apart without a failure here.
TEST_P(MessageBytes, AreExactly) {
  const MessageCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(hex(bytes.value()), c.Bytes);
  expectEncodesInto(c.Message, c.Bytes);
}

INSTANTIATE_TEST_SUITE_P(Encoded, MessageBytes, testing::ValuesIn(messages()), caseName);

class MessageError : public testing::TestWithParam<MessageErrorCase> {};

// Each row holds a single error text. Where a message breaks several rules, the order of the
// encoder's checks decides which text comes out, so reordering those checks can fail this test
// even if every check is still made.
TEST_P(MessageError, IsTheFirstCheckThatFails) {
  const MessageErrorCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  expectRefusedInto(c.Message, c.Error);
}

INSTANTIATE_TEST_SUITE_P(Checks, MessageError, testing::ValuesIn(messageErrors()), caseName);

// A blob of more than 2^31 - 1 bytes cannot state its length in the signed 32-bit size field;
// writing it would give a wrapped, negative size. The one 2 GiB blob serves both entry points,
// and both sides of the border.
TEST(Regression, BlobIsRefusedBeyondTheSizeFieldAndEncodedAtIt) {
  // Moved in, not copied from an initializer list: one blob of 2 GiB is in memory, not two.
  OSCMessage message{"/big", {}};
  // Parentheses give 2^31 zero bytes; braces would take the number as the value of a single
  // element. The temporary is moved into Args.
  message.Args.push_back(OSCArg{Bytes(2'147'483'648), "b"});  // 2^31
  // A reference, since a copy would cost another 2 GiB. It stays valid as long as Args does not
  // grow and Value keeps holding a Bytes.
  const Bytes& blob = std::get<Bytes>(message.Args[0].Value);

  Result<Bytes> bytes = message.ToBytes();
  // Unlike in the other tests, the bytes are not streamed on failure: the hex text of 2 GiB would
  // be several times larger still.
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().Message, kBlobTooLarge);
  expectRefusedInto(message, kBlobTooLarge);

  // The function for a single blob has to refuse it too, with the same text as the whole message.
  Result<Bytes> alone = byteArrayToOSCBytes(blob);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().Message, kBlobTooLarge);

  // One byte less is the largest blob the field states, and is encoded: "/big" 8 bytes, ",b" 4,
  // the size 4, the blob and 1 byte of padding. A small buffer is too small for it, not refused.
  std::get<Bytes>(message.Args[0].Value).resize(kMaxBlobSize);
  // The length is asked for instead of calling ToBytes, which would have to return another 2 GiB.
  // The sum is 8 + 4 + 4 + 2147483647 + 1 = 2147483664, a multiple of four.
  const Result<std::size_t> size = encodedSize(message);
  ASSERT_TRUE(size.ok()) << size.error().Message;
  EXPECT_EQ(size.value(), std::size_t{2'147'483'664});
  Bytes small(64);
  const Result<std::size_t> into = encodeInto(message, small);
  ASSERT_FALSE(into.ok());
  // The code is what tells the two failures apart. A blob refused for its length would also make
  // the result not ok, so checking ok() alone would not show that this size is accepted.
  EXPECT_EQ(into.code(), ErrorCode::BufferTooSmall);
}

// --- Round trip through the independent decoder ---------------------------------------------

struct RoundTripCase {
  std::string Name;
  OSCMessage Message;
  // Written out by hand and not derived from Message, because the two can differ: a word of
  // 0x100000005 under "i" comes back as the int32 5, and "T" carrying false comes back as true.
  // The tag text includes its leading comma.
  osc_decoder::Message Decoded;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.Name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Encodes by both entry points and decodes each result separately. The length that ToBytes
// produced is handed to encodedInto as the size for the second run. If decoding fails, the
// decoder's own error is printed with the bytes.
TEST_P(RoundTrip, DecodesToTheExpectedValues) {
  const RoundTripCase& c = GetParam();
  Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  osc_decoder::Decoded decoded = osc_decoder::decode(bytes.value());
  ASSERT_TRUE(decoded.Message) << decoded.Error << " in " << hex(bytes.value());
  EXPECT_EQ(*decoded.Message, c.Decoded);

  const Result<Bytes> into = encodedInto(c.Message, bytes.value().size());
  ASSERT_TRUE(into.ok()) << into.error().Message;
  osc_decoder::Decoded decodedInto = osc_decoder::decode(into.value());
  ASSERT_TRUE(decodedInto.Message) << decodedInto.Error << " in " << hex(into.value());
  EXPECT_EQ(*decodedInto.Message, c.Decoded);
}

// Texts and blobs run from 0 to 5 bytes to cover each remainder by four and the step into the next
// group. A text needs at least one NUL, so "abc" takes 4 bytes and "abcd" takes 8. A blob needs
// none, so 4 bytes of content get no padding and 5 get three bytes. In the conversions case the
// expected 0.1f and double{0.1f} differ in type as well as origin: the first is a double narrowed
// by "f", the second a float widened by "d".
std::vector<RoundTripCase> roundTrips() {
  // Named once so that the argument and the expected Blob are sure to hold the same bytes.
  std::vector<std::uint8_t> kibibyte = counting(1024, 1);
  return {
      {"no_arguments", {"/", {}}, {"/", ",", {}}},
      {"int32_and_text",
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
         {counting(16, 1), "b"}}},
       {"/all",
        ",ifshdTNb",
        {std::int32_t{7}, 0.25f, "text"s, std::int64_t{-2}, 1.5, true, Nil{},
         Blob{counting(16, 1)}}}},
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
        {{counting(0, 1), "b"},
         {counting(1, 1), "b"},
         {counting(2, 1), "b"},
         {counting(3, 1), "b"},
         {counting(4, 1), "b"},
         {counting(5, 1), "b"}}},
       {"/blobs",
        ",bbbbbb",
        {Blob{counting(0, 1)}, Blob{counting(1, 1)}, Blob{counting(2, 1)}, Blob{counting(3, 1)},
         Blob{counting(4, 1)}, Blob{counting(5, 1)}}}},
      {"colour_and_flags",
       {"/c", {{OSCColor{1, 2, 3, 4}, "r"}, {true, "F"}, {"x"s, "I"}, {false, "T"}}},
       {"/c", ",rFIT", {Color{1, 2, 3, 4}, false, Infinitum{}, true}}},
      {"kibibyte_blob", {"/a", {{kibibyte, "b"}}}, {"/a", ",b", {Blob{kibibyte}}}},
  };
}

INSTANTIATE_TEST_SUITE_P(Messages, RoundTrip, testing::ValuesIn(roundTrips()), caseName);

}  // namespace
}  // namespace tessera
