// The encoder when memory runs out. Each call is repeated with its first, second, third ...
// allocation failing until it no longer allocates that many: each time it must give the error
// "out of memory" or its whole normal result, and throw nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

const Error kOutOfMemory{"out of memory"};

// One call's outcome, reduced to what the test compares: the error, or the bytes it gave (for
// a size, that many zero bytes).
struct Outcome {
  bool Ok = false;
  Bytes Data;
  Error Failure;

  bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const Result<Bytes>& result) {
  if (!result.ok()) return {false, {}, result.error()};
  return {true, result.value(), {}};
}

Outcome outcomeOf(const Result<std::size_t>& result) {
  if (!result.ok()) return {false, {}, result.error()};
  return {true, Bytes(result.value(), 0), {}};
}

// Runs `call` with its n-th allocation failing, for n = 0, 1, 2, ... until a run never reaches
// the failing one. Every run must give `normal` or the out-of-memory error, and throw nothing.
// Returns how many runs met a failing allocation.
template <typename Call>
std::size_t failEachAllocationInTurn(Call call, const Outcome& normal) {
  const Outcome outOfMemory{false, {}, kOutOfMemory};
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    std::optional<decltype(call())> result;
    bool threw = false;
    allocation_hooks::failAfter(n);
    try {
      result.emplace(call());
    } catch (...) {
      threw = true;
    }
    allocation_hooks::disarm();
    EXPECT_FALSE(threw);
    if (threw) return n;
    const Outcome outcome = outcomeOf(*result);
    if (!allocation_hooks::failed()) {
      EXPECT_EQ(outcome, normal);
      return n;
    }
    EXPECT_EQ(outcome, outOfMemory);
  }
}

// The message /test with the int32 1 and the text "hi", and its 20 bytes.
OSCMessage smallMessage() { return {"/test", {{std::int32_t{1}, "i"}, {std::string{"hi"}, "s"}}}; }
const Bytes kSmallMessage = {0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0,    0,    0x2c, 0x69,
                             0x73, 0,    0,    0,    0,    1, 0x68, 0x69, 0,    0};

// A blob of 3,000 bytes 0x5a, past what the encoder lays out on the stack, under /b.
Bytes blobData() { return Bytes(3000, 0x5a); }
OSCMessage largeMessage() { return {"/b", {{blobData(), "b"}}}; }
Bytes largeBlob() {
  Bytes out = {0x00, 0x00, 0x0b, 0xb8};  // 3000
  const Bytes data = blobData();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
Bytes largeMessageBytes() {
  Bytes out = {0x2f, 0x62, 0, 0, 0x2c, 0x62, 0, 0};
  const Bytes blob = largeBlob();
  out.insert(out.end(), blob.begin(), blob.end());
  return out;
}

// An argument whose error message is longer than any inline string buffer.
OSCMessage refusedMessage() { return {"/x", {{std::string{"t"}, "i"}}}; }
const Error kRefused{"OSC arg had int32 type but non-number value"};

TEST(OutOfMemory, ToBytesGivesTheErrorOrTheBytes) {
  const OSCMessage small = smallMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return small.ToBytes(); }, {true, kSmallMessage, {}}),
            0u);
  const OSCMessage large = largeMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return large.ToBytes(); }, {true, largeMessageBytes(), {}}),
      0u);
  const OSCMessage refused = refusedMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return refused.ToBytes(); }, {false, {}, kRefused}), 0u);
}

TEST(OutOfMemory, BundleToBytesGivesTheErrorOrTheBytes) {
  OSCBundle bundle;
  bundle.Elements.push_back(smallMessage());
  Bytes expected = {0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0,  // #bundle
                    0,    0,    0,    0,    0,    0,    0,    1,  // immediately
                    0,    0,    0,    20};
  expected.insert(expected.end(), kSmallMessage.begin(), kSmallMessage.end());
  EXPECT_GT(failEachAllocationInTurn([&] { return bundle.ToBytes(); }, {true, expected, {}}), 0u);
  OSCBundle refused;
  refused.Elements.push_back(refusedMessage());
  EXPECT_GT(failEachAllocationInTurn([&] { return refused.ToBytes(); }, {false, {}, kRefused}), 0u);
}

TEST(OutOfMemory, ArgsToBufferAndByteArrayGiveTheErrorOrTheBytes) {
  const OSCMessage large = largeMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return argsToBuffer(large.Args); }, {true, largeBlob(), {}}),
      0u);
  const OSCMessage small = smallMessage();
  EXPECT_GT(failEachAllocationInTurn([&] { return argsToBuffer(small.Args); },
                                     {true, {0, 0, 0, 1, 0x68, 0x69, 0, 0}, {}}),
            0u);
  const OSCMessage refused = refusedMessage();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return argsToBuffer(refused.Args); }, {false, {}, kRefused}),
      0u);
  const Bytes data = blobData();
  EXPECT_GT(
      failEachAllocationInTurn([&] { return byteArrayToOSCBytes(data); }, {true, largeBlob(), {}}),
      0u);
}

// encodeInto and encodedSize allocate only for an error's message.
TEST(OutOfMemory, EncodeIntoAndEncodedSizeGiveTheErrorOrTheirOwn) {
  const OSCMessage refused = refusedMessage();
  Bytes buffer(64);
  EXPECT_GT(
      failEachAllocationInTurn([&] { return encodeInto(refused, buffer); }, {false, {}, kRefused}),
      0u);
  EXPECT_GT(failEachAllocationInTurn([&] { return encodedSize(refused); }, {false, {}, kRefused}),
            0u);
  const OSCMessage small = smallMessage();
  Bytes tooSmall(8);
  // This message may fit in the inline buffer of one standard library and not of another.
  failEachAllocationInTurn([&] { return encodeInto(small, tooSmall); },
                           {false, {}, Error{"OSC buffer too small"}});
  EXPECT_EQ(
      failEachAllocationInTurn([&] { return encodeInto(small, buffer); }, {true, Bytes(20, 0), {}}),
      0u);
}

}  // namespace
}  // namespace tessera
