// The test decoder's own checks: it reads known messages and bundles, and rejects each kind of
// malformed input with its reason. The bytes are written out here, apart from any encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hex.h"
#include "osc_decoder.h"

namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;
using test_support::byteVector;

using osc_decoder::Blob;
using osc_decoder::Color;
using osc_decoder::Infinitum;
using osc_decoder::Nil;

// The 20 bytes are four parts: "/test" with 3 NULs, ",is" with 1, the int32, and "hi" with 2, so
// each padding length from 1 to 3 occurs once.
TEST(OscDecoder, ReadsAKnownMessage) {
  const Bytes int32AndText = byteVector(
      {0x2f, 0x74, 0x65, 0x73, 0x74, 0, 0, 0, 0x2c, 0x69, 0x73, 0, 0, 0, 0, 1, 0x68, 0x69, 0, 0});
  osc_decoder::Decoded decoded = osc_decoder::decode(int32AndText);
  ASSERT_TRUE(decoded.Message) << decoded.Error;
  // The types are spelled out because a Value is a variant: a 1 held as int64 would not equal a 1
  // held as int32.
  EXPECT_EQ(*decoded.Message, (osc_decoder::Message{"/test", ",is", {std::int32_t{1}, "hi"s}}));
}

// Compares the whole reason, not just the fact of a failure, so a row rejected by the wrong check
// fails the test. Each input therefore has to pass the checks that come before the one it is meant
// for: the blob rows, for example, all have a good address, good tags and a length that is a
// multiple of 4.
TEST(OscDecoder, RejectsMalformedBytes) {
  struct Malformed {
    const char* Label;
    Bytes Input;
    const char* Reason;
  };
  // In "embedded NUL in address" the address ends at "/a", so the b after the NUL is read as
  // padding. "float64 cut short" leaves 4 bytes where 8 are needed. "blob padding" declares 1 byte
  // of data, which makes 0, 7, 0 its three padding bytes. "unsupported tag" fails at the tag
  // itself, before its 8 data bytes are looked at.
  const Malformed cases[] = {
      {"empty", {}, "no bytes"},
      {"odd length", byteVector({0x2f, 0, 0, 0, 0x2c}), "length is not a multiple of 4"},
      {"address without NUL", byteVector({0x2f, 0x61, 0x62, 0x63}),
       "address: OSC-string without a NUL"},
      {"address padding", byteVector({0x2f, 0, 1, 0, 0x2c, 0, 0, 0}),
       "address: nonzero padding byte"},
      {"embedded NUL in address", byteVector({0x2f, 0x61, 0, 0x62, 0, 0, 0, 0, 0x2c, 0, 0, 0}),
       "address: nonzero padding byte"},
      {"address without slash", byteVector({0x61, 0, 0, 0, 0x2c, 0, 0, 0}),
       "address does not begin with /"},
      {"no type tags", byteVector({0x2f, 0, 0, 0}), "type-tag text missing"},
      {"type tags without comma", byteVector({0x2f, 0, 0, 0, 0x69, 0, 0, 0}),
       "type-tag text does not begin with ,"},
      {"int32 missing", byteVector({0x2f, 0, 0, 0, 0x2c, 0x69, 0, 0}), "data missing for tag i"},
      {"float64 cut short", byteVector({0x2f, 0, 0, 0, 0x2c, 0x64, 0, 0, 0, 0, 0, 0}),
       "data missing for tag d"},
      {"string missing", byteVector({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0}), "data missing for tag s"},
      {"string without NUL", byteVector({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0, 0x68, 0x69, 0x6a, 0x6b}),
       "string argument: OSC-string without a NUL"},
      {"string padding", byteVector({0x2f, 0, 0, 0, 0x2c, 0x73, 0, 0, 0x68, 0x69, 0, 1}),
       "string argument: nonzero padding byte"},
      {"blob beyond data", byteVector({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 8, 1, 2, 3, 4}),
       "blob size beyond the data"},
      {"negative blob size", byteVector({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0xff, 0xff, 0xff, 0xff}),
       "negative blob size"},
      {"blob padding", byteVector({0x2f, 0, 0, 0, 0x2c, 0x62, 0, 0, 0, 0, 0, 1, 1, 0, 7, 0}),
       "blob: nonzero padding byte"},
      {"unsupported tag", byteVector({0x2f, 0, 0, 0, 0x2c, 0x74, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
       "unsupported type tag t"},
      {"trailing bytes", byteVector({0x2f, 0, 0, 0, 0x2c, 0, 0, 0, 0, 0, 0, 0}),
       "bytes left after the last argument"},
  };
  for (const Malformed& c : cases) {
    osc_decoder::Decoded decoded = osc_decoder::decode(c.Input);
    EXPECT_FALSE(decoded.Message) << c.Label;
    EXPECT_EQ(decoded.Error, c.Reason) << c.Label;
  }
}

// --- Bundles -------------------------------------------------------------------------------

Bytes join(std::initializer_list<Bytes> parts) {
  // Appends the parts in order and adds no size fields or padding, so a row must write its own.
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// "#bundle" and its NUL.
const Bytes kHeader = byteVector({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0});
// The message "/a" without arguments, 8 bytes.
const Bytes kMessageA = byteVector({0x2f, 0x61, 0, 0, 0x2c, 0, 0, 0});
const Bytes kSize8 = byteVector({0, 0, 0, 8});
// The tag for "at once", which lets a nested bundle have any tag, even 0.
const Bytes kTag1 = byteVector({0, 0, 0, 0, 0, 0, 0, 1});
// An ordinary time tag, so a bundle nested in it needs 9 or more.
const Bytes kTag9 = byteVector({0, 0, 0, 0, 0, 0, 0, 9});

TEST(OscDecoder, ReadsBundles) {
  const osc_decoder::Message a{"/a", ",", {}};
  struct Case {
    const char* Label;
    Bytes Input;
    osc_decoder::Bundle Expected;
  };
  // The nested size of 28 is 16 for header and tag, 4 for a size field and 8 for kMessageA. The
  // message after it belongs to the outer bundle, which shows that the inner one ends at its size.
  // An empty nested bundle is the 16 bytes alone. The tag bytes 1 to 8 all differ, so a wrong byte
  // order would show.
  const Case cases[] = {
      {"empty", join({kHeader, kTag1}), {1, {}}},
      {"one message",
       join({kHeader, byteVector({1, 2, 3, 4, 5, 6, 7, 8}), kSize8, kMessageA}),
       {0x0102030405060708, {a}}},
      {"a nested bundle with the same tag",
       join({kHeader, kTag9, byteVector({0, 0, 0, 28}), kHeader, kTag9, kSize8, kMessageA, kSize8,
             kMessageA}),
       {9, {osc_decoder::Bundle{9, {a}}, a}}},
      {"a bundle tagged 0 inside one tagged 1",
       join({kHeader, kTag1, byteVector({0, 0, 0, 16}), kHeader,
             byteVector({0, 0, 0, 0, 0, 0, 0, 0})}),
       {1, {osc_decoder::Bundle{0, {}}}}},
  };
  for (const Case& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    // Has to be an ASSERT, because the next line dereferences the packet.
    ASSERT_TRUE(decoded.Packet) << c.Label << ": " << decoded.Error;
    EXPECT_EQ(*decoded.Packet, osc_decoder::Packet{c.Expected}) << c.Label;
  }
  // A bare message takes the other path through decodePacket and comes back as a Message, not as a
  // bundle of one.
  osc_decoder::DecodedPacket message = osc_decoder::decodePacket(kMessageA);
  ASSERT_TRUE(message.Packet) << message.Error;
  EXPECT_EQ(*message.Packet, osc_decoder::Packet{a});
}

TEST(OscDecoder, RejectsMalformedBundles) {
  struct Malformed {
    const char* Label;
    Bytes Input;
    const char* Reason;
  };
  // "negative size" is 0xfffffff8, which is -8 as an int32. "size beyond the bundle" asks for 12
  // bytes with 8 left. "element that is no message" has a good first element, so the reason must
  // name the second. "fault deep inside" has sound sizes at both levels, 28 and 8, around an i tag
  // without data, so two places stand in front of the reason.
  const Malformed cases[] = {
      {"other header", byteVector({0x23, 0x62, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x73, 0, 0, 0, 0}),
       "a packet beginning with # is not #bundle"},
      {"odd length", join({kHeader, byteVector({0, 0})}), "length is not a multiple of 4"},
      {"time tag cut short", join({kHeader, byteVector({0, 0, 0, 1})}), "bundle time tag missing"},
      {"zero size", join({kHeader, kTag1, byteVector({0, 0, 0, 0})}),
       "element 1: size is not positive"},
      {"negative size", join({kHeader, kTag1, byteVector({0xff, 0xff, 0xff, 0xf8}), kMessageA}),
       "element 1: size is not positive"},
      {"size not a multiple of 4", join({kHeader, kTag1, byteVector({0, 0, 0, 6}), kMessageA}),
       "element 1: size is not a multiple of 4"},
      {"size beyond the bundle", join({kHeader, kTag1, byteVector({0, 0, 0, 12}), kMessageA}),
       "element 1: size beyond the bundle"},
      {"element that is no message",
       join({kHeader, kTag1, kSize8, kMessageA, byteVector({0, 0, 0, 4, 0x61, 0, 0, 0})}),
       "element 2: address does not begin with /"},
      {"nested tag earlier",
       join({kHeader, kTag9, byteVector({0, 0, 0, 16}), kHeader,
             byteVector({0, 0, 0, 0, 0, 0, 0, 8})}),
       "element 1: bundle time tag earlier than its enclosing bundle's"},
      {"fault deep inside",
       join({kHeader, kTag1, byteVector({0, 0, 0, 28}), kHeader, kTag1, kSize8,
             byteVector({0x2f, 0x61, 0, 0, 0x2c, 0x69, 0, 0})}),
       "element 1: element 1: data missing for tag i"},
  };
  for (const Malformed& c : cases) {
    osc_decoder::DecodedPacket decoded = osc_decoder::decodePacket(c.Input);
    EXPECT_FALSE(decoded.Packet) << c.Label;
    // The reason includes the place prefixes, so a wrong element number fails here too.
    EXPECT_EQ(decoded.Error, c.Reason) << c.Label;
  }
}

}  // namespace
