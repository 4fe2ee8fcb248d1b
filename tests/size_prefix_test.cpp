// Size-prefix framing: each packet after its size as 4 bytes big-endian; the encoder and the
// incremental decoder, which is fed each stream in pieces of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "case_name.h"
#include "framing_events.h"
#include "tessera/framing.h"

namespace tessera {
namespace {

using test_support::Event;
using test_support::failure;
using test_support::frame;
using test_support::StreamCase;

TEST(SizePrefixEncode, WritesTheSizeBigEndianBeforeThePacket) {
  const Bytes packet = {0x2f, 0x61, 0x00, 0x00};
  const Result<Bytes> framed = sizePrefixEncode(packet);
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(framed.value(), (Bytes{0x00, 0x00, 0x00, 0x04, 0x2f, 0x61, 0x00, 0x00}));

  const Result<Bytes> empty = sizePrefixEncode({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), (Bytes{0x00, 0x00, 0x00, 0x00}));

  // Every byte of the size in use: 0x01020304 would be too large to test, 0x0102 shows the order.
  const Bytes large(0x0102, 0xab);
  const Result<Bytes> framedLarge = sizePrefixEncode(large);
  ASSERT_TRUE(framedLarge.ok());
  ASSERT_EQ(framedLarge.value().size(), 4u + 0x0102);
  EXPECT_EQ(Bytes(framedLarge.value().begin(), framedLarge.value().begin() + 5),
            (Bytes{0x00, 0x00, 0x01, 0x02, 0xab}));
}

class SizePrefixDecode : public testing::TestWithParam<StreamCase> {};

TEST_P(SizePrefixDecode, GivesTheSameFramesAndFailuresForPiecesOfEverySize) {
  test_support::expectForEveryPieceSize<SizePrefixDecoder>(GetParam());
}

constexpr std::size_t kRoomy = 64;
const Error kTooLarge5{ErrorCode::SizePrefixedFrameTooLarge,
                       "size-prefixed frame of 5 bytes is larger than 4 bytes"};
const Error kTooLargeTop{ErrorCode::SizePrefixedFrameTooLarge,
                         "size-prefixed frame of 2147483648 bytes is larger than 64 bytes"};

INSTANTIATE_TEST_SUITE_P(
    Streams, SizePrefixDecode,
    testing::Values(
        StreamCase{"Nothing", kRoomy, {}, {}, std::nullopt},
        StreamCase{"OneFrame",
                   kRoomy,
                   {0x00, 0x00, 0x00, 0x04, 0x2f, 0x61, 0x00, 0x00},
                   {frame({0x2f, 0x61, 0x00, 0x00})},
                   std::nullopt},
        // A size of 0 is an empty frame, given without waiting for another byte.
        StreamCase{"EmptyFramesAndASeries",
                   kRoomy,
                   {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xaa, 0x00, 0x00, 0x00, 0x00},
                   {frame({}), frame({0xaa}), frame({})},
                   std::nullopt},
        StreamCase{"FrameOfExactlyTheBound",
                   4,
                   {0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04},
                   {frame({0x01, 0x02, 0x03, 0x04})},
                   std::nullopt},
        // The stream has lost its place: the failure stays.
        StreamCase{"SizeBeyondTheBound",
                   4,
                   {0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05},
                   {failure(kTooLarge5.Code, kTooLarge5.Message)},
                   kTooLarge5},
        // Each byte of the size counts: the top one is no sign to drop.
        StreamCase{"TopByteOfTheSize",
                   kRoomy,
                   {0x80, 0x00, 0x00, 0x00},
                   {failure(kTooLargeTop.Code, kTooLargeTop.Message)},
                   kTooLargeTop},
        StreamCase{"CutInsideTheSize",
                   kRoomy,
                   {0x00, 0x00, 0x00, 0x01, 0x07, 0x00, 0x00},
                   {frame({0x07})},
                   Error{ErrorCode::SizePrefixedFrameCutShort,
                         "size-prefixed frame cut short: the input ends inside its size"}},
        StreamCase{"CutInsideTheFrame",
                   kRoomy,
                   {0x00, 0x00, 0x00, 0x03, 0x01},
                   {},
                   Error{ErrorCode::SizePrefixedFrameCutShort,
                         "size-prefixed frame cut short: the input ends after 1 of its 3 bytes"}}),
    test_support::caseName);

}  // namespace
}  // namespace tessera
