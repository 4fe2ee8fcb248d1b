// SLIP framing: the encoder (END, the bytes with END and ESC escaped, END) and the incremental
// decoder, which is fed each stream in pieces of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "case_name.h"
#include "framing_events.h"
#include "slip_decoder.h"
#include "tessera/framing.h"

namespace tessera {
namespace {

using test_support::Event;
using test_support::failure;
using test_support::frame;
using test_support::StreamCase;

struct SlipCase {
  const char* Name;
  Bytes Input;
  Bytes Framed;
};

class SlipEncode : public testing::TestWithParam<SlipCase> {};

TEST_P(SlipEncode, FramesAndEscapes) {
  const Result<Bytes> framed = slipEncode(GetParam().Input);
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(framed.value(), GetParam().Framed);
  EXPECT_EQ(slipEncodedSize(GetParam().Input), GetParam().Framed.size());
}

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
  const Result<Bytes> framed = slipEncode(input);
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(framed.value().size(), input.size() + 2 + 4);  // two END, and four escaped bytes
  EXPECT_EQ(test_support::slipDecode(framed.value()), input);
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

class SlipDecode : public testing::TestWithParam<StreamCase> {};

TEST_P(SlipDecode, GivesTheSameFramesAndFailuresForPiecesOfEverySize) {
  test_support::expectForEveryPieceSize<SlipDecoder>(GetParam());
}

constexpr std::size_t kRoomy = 64;
const Error kCut{ErrorCode::SlipFrameCutShort,
                 "SLIP frame cut short: the input ends before its END"};

INSTANTIATE_TEST_SUITE_P(
    Streams, SlipDecode,
    testing::Values(
        StreamCase{"Nothing", kRoomy, {}, {}, std::nullopt},
        StreamCase{"OneFrame",
                   kRoomy,
                   {0xc0, 0x2f, 0x61, 0x00, 0x00, 0xc0},
                   {frame({0x2f, 0x61, 0x00, 0x00})},
                   std::nullopt},
        // Frames that each open and close with END leave an empty frame between them.
        StreamCase{"SeriesWithEmptyFramesBetween",
                   kRoomy,
                   {0xc0, 0x01, 0xc0, 0xc0, 0x02, 0x03, 0xc0, 0xc0, 0xc0},
                   {frame({0x01}), frame({0x02, 0x03})},
                   std::nullopt},
        StreamCase{"NoOpeningEnd", kRoomy, {0x01, 0x02, 0xc0}, {frame({0x01, 0x02})}, std::nullopt},
        StreamCase{"Escapes",
                   kRoomy,
                   {0xc0, 0xdb, 0xdc, 0x05, 0xdb, 0xdd, 0xc0},
                   {frame({0xc0, 0x05, 0xdb})},
                   std::nullopt},
        // The rest of the bad frame is dropped, the frame after it read.
        StreamCase{
            "BadEscapeCostsItsFrameAlone",
            kRoomy,
            {0xc0, 0x01, 0xdb, 0x05, 0x02, 0xdb, 0xdc, 0xc0, 0x03, 0xc0},
            {failure(ErrorCode::SlipBadEscape, "SLIP escape followed by 0x05"), frame({0x03})},
            std::nullopt},
        StreamCase{
            "EscapeBeforeEndEndsTheBadFrame",
            kRoomy,
            {0xc0, 0x01, 0xdb, 0xc0, 0x04, 0xc0},
            {failure(ErrorCode::SlipBadEscape, "SLIP escape followed by 0xc0"), frame({0x04})},
            std::nullopt},
        StreamCase{
            "CutInsideAFrame", kRoomy, {0xc0, 0x01, 0xc0, 0xc0, 0x02}, {frame({0x01})}, kCut},
        StreamCase{"CutAfterAnEscape", kRoomy, {0xc0, 0xdb}, {}, kCut},
        StreamCase{"FrameOfExactlyTheBound",
                   4,
                   {0xc0, 0x01, 0x02, 0x03, 0x04, 0xc0},
                   {frame({0x01, 0x02, 0x03, 0x04})},
                   std::nullopt},
        StreamCase{"PlainByteBeyondTheBound",
                   4,
                   {0xc0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xc0, 0x07, 0xc0},
                   {failure(ErrorCode::SlipFrameTooLarge, "SLIP frame larger than 4 bytes"),
                    frame({0x07})},
                   std::nullopt},
        // Escaped bytes count once each, as unescaped bytes.
        StreamCase{"EscapedBytesWithinTheBound",
                   2,
                   {0xc0, 0xdb, 0xdc, 0xdb, 0xdd, 0xc0},
                   {frame({0xc0, 0xdb})},
                   std::nullopt},
        StreamCase{"EscapedByteBeyondTheBound",
                   2,
                   {0xc0, 0x01, 0x02, 0xdb, 0xdc, 0xc0, 0x08, 0xc0},
                   {failure(ErrorCode::SlipFrameTooLarge, "SLIP frame larger than 2 bytes"),
                    frame({0x08})},
                   std::nullopt}),
    test_support::caseName);

// A frame's bytes are the decoder's until the next call; a frame is not the previous one's tail.
TEST(SlipDecode, EachFrameHoldsOnlyItsOwnBytes) {
  SlipDecoder decoder(kRoomy);
  const Bytes stream = {0xc0, 0x01, 0x02, 0x03, 0xc0, 0x04, 0xc0};
  std::span<const std::uint8_t> input{stream};
  Result<bool> first = decoder.next(input);
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_EQ(Bytes(decoder.frame().begin(), decoder.frame().end()), (Bytes{0x01, 0x02, 0x03}));
  EXPECT_EQ(input.size(), 2u);  // the next frame is left in the input
  Result<bool> second = decoder.next(input);
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(Bytes(decoder.frame().begin(), decoder.frame().end()), Bytes{0x04});
  EXPECT_TRUE(input.empty());
}

}  // namespace
}  // namespace tessera
