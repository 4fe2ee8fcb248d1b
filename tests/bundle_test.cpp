// Bundles: their bytes through every entry point, equality, and the errors of their elements,
// time tags and sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "case_name.h"
#include "encode_into_checks.h"
#include "encoder_tables.h"
#include "hex.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace test_tables;
using test_support::caseName;
using test_support::encodedInto;
using test_support::expectEncodesInto;
using test_support::expectRefusedInto;
using test_support::hex;
using test_support::kBufferTooSmall;

class BundleBytes : public testing::TestWithParam<BundleCase> {};

TEST_P(BundleBytes, AreExactlyInEveryForm) {
  const BundleCase& c = GetParam();
  const Result<Bytes> bytes = c.Bundle.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(hex(bytes.value()), c.Bytes);
  expectEncodesInto(c.Bundle, c.Bytes);
  // Every room short of the size is too small, and nothing lands past its end.
  for (std::size_t room = 0; room < bytes.value().size(); ++room) {
    const Result<Bytes> written = encodedInto(c.Bundle, room);
    ASSERT_FALSE(written.ok()) << "room " << room;
    EXPECT_EQ(written.error().Message, kBufferTooSmall) << "room " << room;
  }
}

INSTANTIATE_TEST_SUITE_P(Encoded, BundleBytes, testing::ValuesIn(bundles()), caseName);

// Equality reaches into nested bundles: their tags, and their messages' arguments.
TEST(OSCBundleEquality, ComparesTagsAndElementsAtEveryLevel) {
  const OSCBundle original{kNoonTag, {aMessage(), OSCBundle{kNoonTag1, {testMessage()}}}};
  OSCBundle other = original;
  EXPECT_TRUE(other == original);
  std::get<OSCBundle>(other.Elements[1]).TimeTag = kNoonTag2;
  EXPECT_FALSE(other == original);
  other = original;
  std::get<OSCMessage>(std::get<OSCBundle>(other.Elements[1]).Elements[0]).Args[0].Value =
      std::int32_t{2};
  EXPECT_FALSE(other == original);
  other = original;
  other.Elements.pop_back();
  EXPECT_FALSE(other == original);
}

// The bound on nesting is inclusive: a bundle at depth kMaxBundleDepth is written, with each
// level's 16-byte head and 4-byte size field.
TEST(BundleNesting, IsWrittenDownToTheBound) {
  const OSCBundle deepest = nestedBundles(kMaxBundleDepth);
  const Result<std::size_t> size = encodedSize(deepest);
  ASSERT_TRUE(size.ok()) << size.error().Message;
  EXPECT_EQ(size.value(), kMaxBundleDepth * 20 - 4);
}

// The clock time at the 2036 wrap gives the tag 0, which any bundle tagged kImmediately holds.
TEST(BundleNesting, TakesTheTagOfTheWrapInsideImmediately) {
  using namespace std::chrono;
  const sys_seconds wrap = sys_days{2036y / February / 7} + 6h + 28min + 16s;
  const OSCTimeTag tag = timePointToTimeTag(wrap);
  EXPECT_EQ(tag.Value, 0u);
  const Result<Bytes> bytes = OSCBundle{kImmediately, {OSCBundle{tag, {}}}}.ToBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(hex(bytes.value()),
            "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 00 00 00 10 "
            "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 00");
}

class BundleError : public testing::TestWithParam<BundleErrorCase> {};

TEST_P(BundleError, IsTheFirstFailureDepthFirstAndGivesNoBytes) {
  const BundleErrorCase& c = GetParam();
  const Result<Bytes> bytes = c.Bundle.ToBytes();
  ASSERT_FALSE(bytes.ok()) << hex(bytes.value());
  EXPECT_EQ(bytes.error().Message, c.Error);
  expectRefusedInto(c.Bundle, c.Error);
}

INSTANTIATE_TEST_SUITE_P(Checks, BundleError, testing::ValuesIn(bundleErrors()), caseName);

// An element's size field is a signed 32-bit number, like a blob's, so an element of more than
// 2^31 - 1 bytes cannot be stated; the largest is 2^31 - 4, the last multiple of 4 below.
// One blob of about 2 GiB serves every case: it is moved, never copied, and shrinking it keeps
// its memory.
TEST(Regression, BundleElementBeyondTheSizeFieldFailsAsTooLarge) {
  const std::string tooLarge = kElementTooLarge;
  OSCBundle holding{kImmediately, {}};
  holding.Elements.emplace_back(OSCMessage{"/big", {}});
  OSCMessage& message = std::get<OSCMessage>(holding.Elements[0]);
  // "/big" 8 bytes, ",b" 4, the blob's size 4, then the blob: 2^31 - 17 bytes and 1 of padding.
  message.Args.push_back(OSCArg{Bytes(kMaxBlobSize - 16), "b"});
  ASSERT_EQ(encodedSize(message).value(), std::size_t{1} << 31);
  expectRefusedInto(holding, tooLarge);
  // Refused before any output is made, so no 2 GiB buffer is allocated and filled.
  const Result<Bytes> owned = holding.ToBytes();
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(owned.error().Message, tooLarge);

  std::get<Bytes>(message.Args[0].Value).resize(kMaxBlobSize - 19);
  ASSERT_EQ(encodedSize(message).value(), (std::size_t{1} << 31) - 4);
  const Result<std::size_t> largest = encodedSize(holding);
  ASSERT_TRUE(largest.ok()) << largest.error().Message;
  EXPECT_EQ(largest.value(), 16 + 4 + (std::size_t{1} << 31) - 4);

  // A bundle around that one holds an element 20 bytes larger: too large in its turn.
  OSCBundle nesting{kImmediately, {}};
  nesting.Elements.emplace_back(std::move(holding));
  expectRefusedInto(nesting, tooLarge);
}

}  // namespace
}  // namespace tessera
