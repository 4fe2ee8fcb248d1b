// SLIP framing of the message bytes: END, the bytes with END and ESC escaped, END.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "case_name.h"
#include "slip_decoder.h"
#include "tool.h"

namespace tessera::cli {
namespace {

struct SlipCase {
  const char* Name;
  Bytes Input;
  Bytes Framed;
};

class SlipEncode : public testing::TestWithParam<SlipCase> {};

TEST_P(SlipEncode, FramesAndEscapes) { EXPECT_EQ(slipEncode(GetParam().Input), GetParam().Framed); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SlipEncode,
    testing::Values(SlipCase{"Empty", {}, {0xc0, 0xc0}},
                    SlipCase{"PlainBytes", {0x00, 0x2f, 0xff}, {0xc0, 0x00, 0x2f, 0xff, 0xc0}},
                    SlipCase{"EndAndEsc",
                             {0x01, 0xc0, 0xdb, 0x02},
                             {0xc0, 0x01, 0xdb, 0xdc, 0xdb, 0xdd, 0x02, 0xc0}},
                    // Only ESC itself is escaped, not a byte that looks like ESC_END after it.
                    SlipCase{"EscBeforeEscEnd", {0xdb, 0xdc}, {0xc0, 0xdb, 0xdd, 0xdc, 0xc0}},
                    SlipCase{"EscEndAndEscEscAlone", {0xdc, 0xdd}, {0xc0, 0xdc, 0xdd, 0xc0}},
                    SlipCase{"OnlyEnds", {0xc0, 0xc0}, {0xc0, 0xdb, 0xdc, 0xdb, 0xdc, 0xc0}}),
    test_support::caseName);

TEST(SlipEncode, EveryByteValueComesBackThroughAReceiver) {
  Bytes input;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) input.push_back(static_cast<std::uint8_t>(b));
  }
  const Bytes framed = slipEncode(input);
  EXPECT_EQ(framed.size(), input.size() + 2 + 4);  // two END, and four escaped bytes
  EXPECT_EQ(test_support::slipDecode(framed), input);
}

// The receiver that the round trip above and the command fuzzer judge frames by refuses
// anything but one well-formed frame.
TEST(SlipReceiver, RefusesMalformedFrames) {
  const Bytes malformed[] = {
      {},                        // nothing
      {0xc0},                    // one END only
      {0x2f, 0xc0},              // no opening END
      {0xc0, 0x2f},              // no closing END
      {0xc0, 0x01, 0xc0, 0xc0},  // an END inside
      {0xc0, 0xdb, 0x01, 0xc0},  // ESC before a byte that is no escape
      {0xc0, 0x01, 0xdb, 0xc0},  // ESC last
  };
  for (const Bytes& frame : malformed) {
    EXPECT_EQ(test_support::slipDecode(frame), std::nullopt) << testing::PrintToString(frame);
  }
  EXPECT_EQ(test_support::slipDecode(Bytes{0xc0, 0xc0}), Bytes{});
}

}  // namespace
}  // namespace tessera::cli
