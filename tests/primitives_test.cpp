// The primitive encoders: OSC-strings, blobs and numbers, each apart from any message.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hex.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::string_literals;  // "a\0b"s keeps its embedded NUL
using test_support::counting;
using test_support::hex;

// Expected is the text hex() gives: two lowercase digits a byte, with a space between bytes.
// Actual is filled while the table is being built, so each encoder in a table has run before the
// first comparison.
struct PrimitiveCase {
  const char* Label;
  Bytes Actual;
  const char* Expected;
};

// All rows fail at the same source line, so the label is what tells them apart. EXPECT rather than
// ASSERT lets the rows after a mismatch still be checked.
void expectAll(const std::vector<PrimitiveCase>& cases) {
  for (const PrimitiveCase& c : cases) EXPECT_EQ(hex(c.Actual), c.Expected) << c.Label;
}

// A string ends with at least one NUL, so a length n takes (n / 4 + 1) * 4 bytes: 3 gives 4, but 4
// gives 8, because a full group leaves no room for the terminator.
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

// The s suffix matters here: a plain literal converted to a string would stop at its first NUL.
// "abc\0"s is four bytes long and so takes four more, where "abc" takes one.
TEST(StringToOSCBytes, CopiesEmbeddedNulsAndCountsThemInThePadding) {
  expectAll({
      {"lone NUL", stringToOSCBytes("\0"s), "00 00 00 00"},
      {"NUL inside", stringToOSCBytes("a\0b"s), "61 00 62 00"},
      {"NUL last of four", stringToOSCBytes("abc\0"s), "61 62 63 00 00 00 00 00"},
  });
}

// The leading big-endian count covers the data alone, not the padding. Unlike a string, a blob has
// no terminator, so size 4 gets no padding, while size 5 gives 4 + 5 + 3 = 12 bytes.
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
    // The data counts up from 1, so no data byte in these sizes is zero and padding can't be
    // mistaken for data.
    const Bytes data = counting(c.Size, 1);
    Result<Bytes> blob = byteArrayToOSCBytes(data);
    ASSERT_TRUE(blob.ok()) << "size " << c.Size << ": " << blob.error().Message;
    EXPECT_EQ(hex(blob.value()), c.Expected) << "size " << c.Size;
  }
}

// The expected bytes can be worked out by hand: 440 is 1.71875 * 2^8, so its exponent field is 8 +
// 127 = 135 and the float is 0x43dc0000. For 0.1 the last byte is 9a, not 99, because the endless
// binary fraction is rounded up.
TEST(NumberPrimitives, AreBigEndianTwosComplementAndIEEE754) {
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

}  // namespace
}  // namespace tessera
