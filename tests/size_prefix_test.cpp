// Size-prefix framing: each packet after its size as 4 bytes big-endian; the encoder and the
// incremental decoder, which is fed each stream in pieces of every size.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "allocation_hooks.h"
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
// A bound beyond what a size prefix holds is taken as the largest size it holds.
constexpr std::size_t kBeyondThePrefix = std::size_t{1} << 32;
const Error kTooLargeForAnyBound{
    ErrorCode::SizePrefixedFrameTooLarge,
    "size-prefixed frame of 2147483648 bytes is larger than 2147483647 bytes"};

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
        // The largest size is taken, and waits for its bytes; one more is refused whatever the
        // bound.
        StreamCase{"LargestSizeWithABoundBeyondThePrefix",
                   kBeyondThePrefix,
                   {0x7f, 0xff, 0xff, 0xff, 0x01},
                   {},
                   Error{ErrorCode::SizePrefixedFrameCutShort,
                         "size-prefixed frame cut short: the input ends after 1 of its "
                         "2147483647 bytes"}},
        StreamCase{"TopBitWithABoundBeyondThePrefix",
                   kBeyondThePrefix,
                   {0x80, 0x00, 0x00, 0x00},
                   {failure(kTooLargeForAnyBound.Code, kTooLargeForAnyBound.Message)},
                   kTooLargeForAnyBound},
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

// Once a size is refused, the stream's framing is lost: every later call gives the same failure,
// and reads nothing, however valid what follows looks.
TEST(SizePrefixDecode, KeepsRefusingAfterAFrameTooLarge) {
  SizePrefixDecoder decoder(4);
  const Bytes tooLarge{0x00, 0x00, 0x00, 0x05};
  std::span<const std::uint8_t> input{tooLarge};
  const Result<bool> refused = decoder.next(input);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kTooLarge5);

  const Bytes valid{0x00, 0x00, 0x00, 0x01, 0xaa};
  for (int call = 0; call < 2; ++call) {
    std::span<const std::uint8_t> more{valid};
    const Result<bool> again = decoder.next(more);
    ASSERT_FALSE(again.ok()) << "call " << call;
    EXPECT_EQ(again.error(), kTooLarge5);
  }
  const Status finished = decoder.finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error(), kTooLarge5);
}

// The encoder's border: 2^31 - 1 bytes take a size prefix, one more does not. The memory behind
// the packets is reserved and never read: the larger is refused before a byte is read, and the
// smaller fails where its framed copy would be allocated.
TEST(SizePrefixEncode, TakesTheLargestSizeAndRefusesOneByteMore) {
  const std::unique_ptr<std::uint8_t[]> huge{new std::uint8_t[kMaxSizePrefixedPacket + 1]};
  const std::span<const std::uint8_t> tooLarge{huge.get(), kMaxSizePrefixedPacket + 1};
  const Result<Bytes> refused = sizePrefixEncode(tooLarge);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (Error{ErrorCode::PacketTooLargeForSizePrefix, "packet too large for a size prefix"}));

  allocation_hooks::failFrom(kMaxSizePrefixedPacket);
  const Result<Bytes> largest = sizePrefixEncode(tooLarge.first(kMaxSizePrefixedPacket));
  const bool allocationFailed = allocation_hooks::failed();
  allocation_hooks::disarm();
  EXPECT_TRUE(allocationFailed);
  ASSERT_FALSE(largest.ok());
  EXPECT_EQ(largest.error(), (Error{ErrorCode::OutOfMemory, "out of memory"}));
}

}  // namespace
}  // namespace tessera
