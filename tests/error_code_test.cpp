// Every failure of the encoder carries the code that goes with its message, whichever entry point
// gives it, so that a caller can branch on the code alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

// A table of messages that cannot be encoded feeds one parameterized test, which sends each of
// them through ToBytes, encodedSize, encodeInto and an enclosing bundle and expects an equal Error
// from all four. The separate tests below cover failures that need another setup: argument data
// without a message, a short buffer, nested bundles and an oversized blob. Tests first assert that
// the result is false and only then look at its error.
struct CodeCase {
  std::string Name;
  OSCMessage Message;
  ErrorCode Code;
  std::string Text;
};

// The NUL cases pass an explicit length, because a string built from the bare literal would end at
// the NUL: "/a\0b" would shrink to the valid address "/a" and nothing would be refused.
std::vector<CodeCase> messageCases() {
  // A string is the wrong kind of value for the numeric tags i, h, f and d; the s, b and r rows
  // use the integer 1 to the same end.
  const std::string notText = "x";
  return {
      {"NoAddress", {"", {}}, ErrorCode::MissingAddress, "OSC Message must have an address"},
      {"NoSlash",
       {"a", {}},
       ErrorCode::AddressWithoutSlash,
       "OSC Message address must start with /"},
      {"UnknownTag",
       {"/a", {{1, "q"}}},
       ErrorCode::UnsupportedType,
       "unsupported OSC argument type: q"},
      {"LongTag",
       {"/a", {{1, "ii"}}},
       ErrorCode::UnsupportedType,
       "unsupported OSC argument type: ii"},
      {"Int32",
       {"/a", {{notText, "i"}}},
       ErrorCode::Int32NotNumber,
       "OSC arg had int32 type but non-number value"},
      {"Int64",
       {"/a", {{notText, "h"}}},
       ErrorCode::Int64NotNumber,
       "OSC arg had int64 type but non-number value"},
      {"Float32",
       {"/a", {{notText, "f"}}},
       ErrorCode::Float32NotNumber,
       "OSC arg had float32 type but non-number value"},
      {"Float64",
       {"/a", {{notText, "d"}}},
       ErrorCode::Float64NotNumber,
       "OSC arg had float64 type but non-number value"},
      {"String",
       {"/a", {{1, "s"}}},
       ErrorCode::StringNotText,
       "OSC arg had string type but non-string value"},
      {"Blob",
       {"/a", {{1, "b"}}},
       ErrorCode::BlobNotBytes,
       "OSC arg had blob type but non-blob value"},
      {"Color",
       {"/a", {{1, "r"}}},
       ErrorCode::ColorNotColor,
       "OSC arg had color type but non-color value"},
      {"NulInAddress",
       {std::string{"/a\0b", 4}, {}},
       ErrorCode::NulInString,
       "OSC string must not hold a NUL byte"},
      {"NulInText",
       {"/a", {{std::string{"ab\0c", 4}, "s"}}},
       ErrorCode::NulInString,
       "OSC string must not hold a NUL byte"},
      // A later argument's refusal after a good one keeps its own code.
      {"SecondArgument",
       {"/a", {{1, "i"}, {1, "s"}}},
       ErrorCode::StringNotText,
       "OSC arg had string type but non-string value"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodeCase; a failure then shows the row's name.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.Name; }

class MessageErrorCode : public testing::TestWithParam<CodeCase> {};

TEST_P(MessageErrorCode, GoesWithItsMessageFromEveryEntryPoint) {
  const CodeCase& c = GetParam();
  const Error expected{c.Code, c.Text};
  const Result<Bytes> bytes = c.Message.ToBytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), expected);
  EXPECT_EQ(bytes.code(), c.Code);
  // Computing the size alone must already refuse the message, although no byte is written.
  const Result<std::size_t> size = encodedSize(c.Message);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), expected);
  // 64 bytes are more than these short messages could fill, so a lack of room cannot hide the
  // expected error.
  std::array<std::uint8_t, 64> room{};
  const Result<std::size_t> written = encodeInto(c.Message, room);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), expected);
  // The bundle must hand on its element's error unchanged, with no text added about the bundle.
  const OSCBundle bundle{kImmediately, {c.Message}};
  const Result<Bytes> inBundle = bundle.ToBytes();
  ASSERT_FALSE(inBundle);
  EXPECT_EQ(inBundle.error(), expected);
}

INSTANTIATE_TEST_SUITE_P(Encoder, MessageErrorCode, testing::ValuesIn(messageCases()),
                         test_support::caseName);

TEST(ErrorCode, ArgumentDataGivesTheArgumentsCode) {
  // The valid int32 comes first, so the error has to come from the second argument.
  const Result<Bytes> data = argsToBuffer({{1, "i"}, {1, "r"}});
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error(),
            (Error{ErrorCode::ColorNotColor, "OSC arg had color type but non-color value"}));
}

TEST(ErrorCode, TellsABufferTooSmallFromARefusedMessage) {
  // This message needs 20 bytes: 12 for the padded address, 4 for the type tags and 4 for the
  // float. The 8-byte buffer is therefore too small for it, and also for the bundle around it.
  const OSCMessage fine{"/synth/freq", {{440.0f, "f"}}};
  std::array<std::uint8_t, 8> small{};
  const Result<std::size_t> tooSmall = encodeInto(fine, small);
  ASSERT_FALSE(tooSmall);
  EXPECT_EQ(tooSmall.error(), (Error{ErrorCode::BufferTooSmall, "OSC buffer too small"}));

  const OSCBundle bundle{kImmediately, {fine}};
  const Result<std::size_t> bundleTooSmall = encodeInto(bundle, small);
  ASSERT_FALSE(bundleTooSmall);
  EXPECT_EQ(bundleTooSmall.code(), ErrorCode::BufferTooSmall);

  // Refused whatever the room: the refusal's code, never "too small".
  const Result<std::size_t> refused = encodeInto(OSCMessage{"x", {}}, small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.code(), ErrorCode::AddressWithoutSlash);
}

TEST(ErrorCode, NestedBundleTaggedEarlierHasItsOwnCode) {
  // An inner tag of 9 lies before the outer 10, which breaks the rule that a nested bundle may not
  // be earlier than the one enclosing it.
  const OSCBundle outer{OSCTimeTag{10}, {OSCBundle{OSCTimeTag{9}, {}}}};
  const Result<Bytes> bytes = outer.ToBytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), (Error{ErrorCode::NestedTimeTagEarlier,
                                  "OSC bundle time tag is earlier than its enclosing bundle's"}));
}

TEST(ErrorCode, BundleNestedTooDeepHasItsOwnCode) {
  // Starting from one bundle, the loop adds kMaxBundleDepth more around it, which is one level
  // over the limit. All levels share one time tag, so the rule on earlier nested tags cannot fail
  // first.
  OSCBundle deep{kImmediately, {}};
  for (std::size_t level = 1; level <= kMaxBundleDepth; ++level) {
    deep = OSCBundle{kImmediately, {std::move(deep)}};
  }
  const Result<Bytes> bytes = deep.ToBytes();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            (Error{ErrorCode::BundleTooDeep, "OSC bundle nested deeper than 32 bundles"}));
}

TEST(ErrorCode, BlobBeyondTheSizeFieldIsTooLarge) {
  // A span that claims more bytes than the size field can state; its data is never read.
  const std::uint8_t byte = 0;
  // Only one byte exists behind this pointer, so the size check has to come before any copying.
  const std::span<const std::uint8_t> huge{&byte, kMaxBlobSize + 1};
  const Result<Bytes> blob = byteArrayToOSCBytes(huge);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), (Error{ErrorCode::BlobTooLarge, "OSC blob too large"}));
}

}  // namespace
}  // namespace tessera
