// SLIP framing of the message bytes: END, the bytes with END and ESC escaped, END.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tessera.h"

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
    [](const testing::TestParamInfo<SlipCase>& info) { return info.param.Name; });

// An RFC 1055 receiver, written apart from the encoder: the payload of one frame, or none
// when the bytes are no single well-formed frame.
std::optional<Bytes> slipDecode(const Bytes& frame) {
  if (frame.size() < 2 || frame.front() != 0xc0 || frame.back() != 0xc0) return std::nullopt;
  Bytes payload;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
    if (frame[i] == 0xc0) return std::nullopt;
    if (frame[i] != 0xdb) {
      payload.push_back(frame[i]);
      continue;
    }
    if (++i + 1 >= frame.size()) return std::nullopt;
    if (frame[i] == 0xdc) {
      payload.push_back(0xc0);
    } else if (frame[i] == 0xdd) {
      payload.push_back(0xdb);
    } else {
      return std::nullopt;
    }
  }
  return payload;
}

TEST(SlipEncode, EveryByteValueComesBackThroughAReceiver) {
  Bytes input;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) input.push_back(static_cast<std::uint8_t>(b));
  }
  const Bytes framed = slipEncode(input);
  EXPECT_EQ(framed.size(), input.size() + 2 + 4);  // two END, and four escaped bytes
  EXPECT_EQ(slipDecode(framed), input);
}

}  // namespace
}  // namespace tessera::cli
