// The writer: the encoder's tables streamed through it, typed arguments, every room short of a
// packet, its refusals and its misuse.
#include "tessera/writer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "allocation_hooks.h"
#include "case_name.h"
#include "encoder_tables.h"
#include "hex.h"
#include "tessera/decode.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using test_support::caseName;
using test_support::hex;

// Fills the whole buffer before the writer runs, so a byte past the room that no longer holds this
// value shows a write beyond the end.
constexpr std::uint8_t kGuard = 0xa5;
constexpr std::size_t kGuardSize = 16;

using Write = std::function<void(OSCWriter&)>;

// What a writer over exactly `room` bytes, followed by guard bytes that it must leave alone, gives
// once `write` has run: the bytes or the error. A success must not allocate, and its bytes start
// where the room does.
Result<Bytes> writtenInto(const Write& write, std::size_t room) {
  // With room 0 the buffer still holds the 16 guard bytes, so the writer gets an empty span that
  // points at real memory.
  Bytes buffer(room + kGuardSize, kGuard);
  const std::span<std::uint8_t> memory = std::span{buffer}.first(room);
  // The count spans construction, `write` and bytes() alone. It starts after the buffer is
  // allocated and is closed before the expectations and the returned copy, which may allocate
  // themselves. What `write` builds on its way is counted too, so a case expected to succeed must
  // prepare its heap data beforehand.
  const std::size_t allocationsBefore = allocation_hooks::count();
  OSCWriter writer{memory};
  write(writer);
  const Result<std::span<const std::uint8_t>> bytes = writer.bytes();
  const std::size_t allocations = allocation_hooks::count() - allocationsBefore;

  // Runs ahead of the error return below, so a refused or cut-off write has to leave the guard
  // alone as well.
  for (std::size_t i = room; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "byte " << i - room << " past the end of " << room;
  }
  if (!bytes) return bytes.error();
  EXPECT_EQ(allocations, 0u) << "the writer allocated";
  EXPECT_EQ(bytes.value().data(), memory.data());
  // Copied out, since the writer's span points into `buffer`, which ends with this call.
  return Bytes(bytes.value().begin(), bytes.value().end());
}

// `write` gives `expected` (hex) in exactly its room and in more, and "OSC buffer too small" in
// every room short of it.
void expectWrites(const Write& write, const std::string& expected) {
  // A byte takes two digits, with one space between neighbours, so n bytes are 3n - 1 characters:
  // "2f 61" has 5, and (5 + 1) / 3 gives 2. Expected texts must keep to that spacing, or the rooms
  // tried below are wrong.
  const std::size_t size = (expected.size() + 1) / 3;
  for (const std::size_t room : {size, size + 1, size + 64, size + 1024}) {
    const Result<Bytes> written = writtenInto(write, room);
    // Fatal, because the value is read next. ASSERT_TRUE leaves this helper only, so a test that
    // calls it several times goes on with its next call.
    ASSERT_TRUE(written.ok()) << "room " << room << ": " << written.error().Message;
    EXPECT_EQ(hex(written.value()), expected) << "room " << room;
  }
  // Trying the rooms one by one lets the memory run out at every byte of the packet: inside the
  // address, the tags, a size field, the data or the padding.
  for (std::size_t room = 0; room < size; ++room) {
    const Result<Bytes> written = writtenInto(write, room);
    ASSERT_FALSE(written.ok()) << "room " << room << ": " << hex(written.value());
    EXPECT_EQ(written.code(), ErrorCode::BufferTooSmall) << "room " << room;
    EXPECT_EQ(written.error().Message, "OSC buffer too small") << "room " << room;
  }
}

// `write` gives exactly `expected`, whatever the room.
void expectFails(const Write& write, const Error& expected) {
  // A packet takes at least 8 bytes, so rooms 0 and 4 are too short for one, and a refusal must
  // still be reported there instead of BufferTooSmall. In 4096 bytes the small packets of these
  // tests have space enough, so the refusal cannot come from the room.
  for (const std::size_t room : {std::size_t{0}, std::size_t{4}, std::size_t{4096}}) {
    const Result<Bytes> written = writtenInto(write, room);
    ASSERT_FALSE(written.ok()) << "room " << room << ": " << hex(written.value());
    EXPECT_EQ(written.code(), expected.Code) << "room " << room << ": " << written.error().Message;
    EXPECT_EQ(written.error().Message, expected.Message) << "room " << room;
  }
}

// A record streamed into the writer piece by piece: each argument added as a record.
void writeRecord(OSCWriter& writer, const OSCMessage& message) {
  // No call's outcome is looked at here: the writer keeps its first failure and bytes() reports
  // it, so a refused record simply runs through to the end.
  writer.beginMessage(message.Address);
  for (const OSCArg& arg : message.Args) writer.add(arg);
  writer.endMessage();
}

// std::visit picks the overload for what an element holds, so a bundle inside a bundle comes back
// here, one call deeper per level. The elements have to be written between beginBundle and
// endBundle to land inside this bundle.
void writeRecord(OSCWriter& writer, const OSCBundle& bundle) {
  writer.beginBundle(bundle.TimeTag);
  for (const OSCBundleElement& element : bundle.Elements) {
    std::visit([&](const auto& item) { writeRecord(writer, item); }, element);
  }
  writer.endBundle();
}

// The returned function refers to the record without copying it, so the record must outlive it.
// The callers pass a part of GetParam(), which lives as long as the test; a temporary would leave
// the reference dangling. Not copying also keeps the record's own allocations out of the count in
// writtenInto.
template <typename Record>
Write recordWrite(const Record& record) {
  return [&record](OSCWriter& writer) { writeRecord(writer, record); };
}

// --- The encoder's tables -------------------------------------------------------------------

class WriterMessages : public testing::TestWithParam<test_tables::MessageCase> {};

// The arguments arrive here as OSCArg records, so this holds the record form of add against the
// table's bytes; the overloads for plain C++ values have their own cases further down.
TEST_P(WriterMessages, GiveTheTableBytesAndTooSmallInEveryShortRoom) {
  expectWrites(recordWrite(GetParam().Message), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterMessages, testing::ValuesIn(test_tables::messages()),
                         caseName);

class WriterBundles : public testing::TestWithParam<test_tables::BundleCase> {};

// The short rooms of a bundle also end within its time tag, between an element's size and its
// content, and in the middle of nested elements.
TEST_P(WriterBundles, GiveTheTableBytesAndTooSmallInEveryShortRoom) {
  expectWrites(recordWrite(GetParam().Bundle), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterBundles, testing::ValuesIn(test_tables::bundles()), caseName);

// The refused rows fail with ToBytes's own error, code and message, whatever the room.
class WriterMessageErrors : public testing::TestWithParam<test_tables::MessageErrorCase> {};

TEST_P(WriterMessageErrors, AreToBytesErrors) {
  const Result<Bytes> owned = GetParam().Message.ToBytes();
  ASSERT_FALSE(owned.ok());
  // Holding ToBytes to the table first means that the writer is compared with a known refusal, not
  // merely with whatever ToBytes happens to answer. The row gives the message alone; the code
  // expected of the writer comes from `owned`.
  ASSERT_EQ(owned.error().Message, GetParam().Error);
  expectFails(recordWrite(GetParam().Message), owned.error());
}

INSTANTIATE_TEST_SUITE_P(Table, WriterMessageErrors,
                         testing::ValuesIn(test_tables::messageErrors()), caseName);

class WriterBundleErrors : public testing::TestWithParam<test_tables::BundleErrorCase> {};

TEST_P(WriterBundleErrors, AreToBytesErrors) {
  const Result<Bytes> owned = GetParam().Bundle.ToBytes();
  ASSERT_FALSE(owned.ok());
  ASSERT_EQ(owned.error().Message, GetParam().Error);
  const bool writerDiffers = GetParam().WriterError.Code != ErrorCode{};
  expectFails(recordWrite(GetParam().Bundle),
              writerDiffers ? GetParam().WriterError : owned.error());
}

INSTANTIATE_TEST_SUITE_P(Table, WriterBundleErrors, testing::ValuesIn(test_tables::bundleErrors()),
                         caseName);

// --- Typed arguments ------------------------------------------------------------------------

struct TypedCase {
  std::string Name;
  Write Writes;
  // The packet in hex, bytes parted by single spaces, as expectWrites works out the room from the
  // length of this text.
  std::string Bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypedCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.Name; }

class WriterTyped : public testing::TestWithParam<TypedCase> {};

TEST_P(WriterTyped, GiveTheirBytesAndTooSmallInEveryShortRoom) {
  expectWrites(GetParam().Writes, GetParam().Bytes);
}

std::vector<TypedCase> typedCases() {
  return {
      {"int_and_literal", [](OSCWriter& w) { w.message("/test", 1, "hi"); },
       "2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00"},
      {"every_type",
       [blob = Bytes{0xc0, 0xff, 0xee}](OSCWriter& w) {
         w.beginMessage("/t")
             .add(std::int32_t{-2})
             .add(std::int64_t{0x0102030405060708})
             .add(1.0f)
             .add(-2.0)
             .add(std::string{"abc"})
             .add(blob)
             .add(OSCColor{1, 2, 3, 4})
             .add(true)
             .add(false)
             .add(kNil)
             .add(kInfinitum)
             .endMessage();
       },
       "2f 74 00 00 2c 69 68 66 64 73 62 72 54 46 4e 49 00 00 00 00 ff ff ff fe "
       "01 02 03 04 05 06 07 08 3f 80 00 00 c0 00 00 00 00 00 00 00 61 62 63 00 "
       "00 00 00 03 c0 ff ee 00 01 02 03 04"},
      {"texts_of_every_kind",
       [](OSCWriter& w) {
         const std::string owned = "ab";
         const char* pointer = "abc";
         w.message("/s", owned, std::string_view{"abcd"}, pointer, "");
       },
       "2f 73 00 00 2c 73 73 73 73 00 00 00 61 62 00 00 61 62 63 64 00 00 00 00 "
       "61 62 63 00 00 00 00 00"},
      {"blob_from_a_span_then_int",
       [](OSCWriter& w) {
         const std::uint8_t data[] = {1, 2, 3, 4, 5};
         w.message("/b", std::span<const std::uint8_t>{data}, 7);
       },
       "2f 62 00 00 2c 62 69 00 00 00 00 05 01 02 03 04 05 00 00 00 00 00 00 07"},
      {"record_among_typed_values",
       [](OSCWriter& w) {
         w.message("/r", OSCArg{std::int32_t{5}, "h"}, 2.0f);
       },
       "2f 72 00 00 2c 68 66 00 00 00 00 00 00 00 00 05 40 00 00 00"},
      {"flags_alone",
       [](OSCWriter& w) { w.message("/f", true, true, false, kNil, kInfinitum, false, true); },
       "2f 66 00 00 2c 54 54 46 4e 49 46 54 00 00 00 00"},
      {"empty_message", [](OSCWriter& w) { w.beginMessage("/").endMessage(); },
       "2f 00 00 00 2c 00 00 00"},
      {"nested_bundles_between_messages",
       [](OSCWriter& w) {
         w.beginBundle(test_tables::kNoonTag)
             .message("/a")
             .beginBundle(test_tables::kNoonTag1)
             .message("/synth/freq", 440.0f)
             .beginBundle(test_tables::kNoonTag1)
             .endBundle()
             .endBundle()
             .message("/test", 1, "hi")
             .endBundle();
       },
       "23 62 75 6e 64 6c 65 00 ee d2 25 a0 80 00 00 00 "
       "00 00 00 08 2f 61 00 00 2c 00 00 00 "
       "00 00 00 3c 23 62 75 6e 64 6c 65 00 ee d2 25 a0 80 00 00 01 "
       "00 00 00 14 2f 73 79 6e 74 68 2f 66 72 65 71 00 2c 66 00 00 43 dc 00 00 "
       "00 00 00 10 23 62 75 6e 64 6c 65 00 ee d2 25 a0 80 00 00 01 "
       "00 00 00 14 2f 74 65 73 74 00 00 00 2c 69 73 00 00 00 00 01 68 69 00 00"},
      {"bundle_by_default_immediately", [](OSCWriter& w) { w.beginBundle().endBundle(); },
       "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01"},
      // The tags beyond ToBytes's table, with their tags kept at the far end until the message
      // ends, and in place when given whole.
      {"time_tag_character_midi_symbol",
       [](OSCWriter& w) {
         w.beginMessage("/n")
             .add(OSCTimeTag{0xe93f0a8580000000})
             .add(OSCChar{'a'})
             .add(OSCMidi{{0x01, 0x90, 0x3c, 0x64}})
             .add(OSCSymbol{"sym"})
             .endMessage();
       },
       "2f 6e 00 00 2c 74 63 6d 53 00 00 00 e9 3f 0a 85 80 00 00 00 00 00 00 61 "
       "01 90 3c 64 73 79 6d 00"},
      {"the_same_given_whole",
       [](OSCWriter& w) {
         w.message("/n", OSCTimeTag{0xe93f0a8580000000}, OSCChar{'a'},
                   OSCMidi{{0x01, 0x90, 0x3c, 0x64}}, OSCSymbol{"sym"});
       },
       "2f 6e 00 00 2c 74 63 6d 53 00 00 00 e9 3f 0a 85 80 00 00 00 00 00 00 61 "
       "01 90 3c 64 73 79 6d 00"},
      // A character's byte is unsigned in the low byte of its word, never sign-extended.
      {"character_above_ascii_in_an_array",
       [](OSCWriter& w) {
         w.beginMessage("/a").beginArray().add(OSCChar{'\xff'}).endArray().endMessage();
       },
       "2f 61 00 00 2c 5b 63 5d 00 00 00 00 00 00 00 ff"},
      {"nested_and_empty_arrays_given_whole",
       [](OSCWriter& w) {
         w.message("/a", 1, kArrayBegin, 2.0f, kArrayBegin, kArrayEnd, kArrayEnd, "x");
       },
       "2f 61 00 00 2c 69 5b 66 5b 5d 5d 73 00 00 00 00 00 00 00 01 40 00 00 00 78 00 00 00"},
      {"empty_symbol_then_empty_array",
       [](OSCWriter& w) { w.message("/e", OSCSymbol{""}, kArrayBegin, kArrayEnd); },
       "2f 65 00 00 2c 53 5b 5d 00 00 00 00 00 00 00 00"},
      {"records_of_every_new_tag",
       // Made before the writer runs, which must not allocate.
       [records = std::vector<OSCArg>{{std::int64_t{0x0000000100000000}, "t"},
                                      {"z"s, "c"},
                                      {std::int32_t{255}, "c"},
                                      {Bytes{0x00, 0xb0, 0x07, 0x7f}, "m"},
                                      {"name"s, "S"},
                                      {std::monostate{}, "["},
                                      {1.5f, "]"}}](OSCWriter& w) {
         w.beginMessage("/r");
         for (const OSCArg& record : records) w.add(record);
         w.endMessage();
       },
       "2f 72 00 00 2c 74 63 63 6d 53 5b 5d 00 00 00 00 00 00 00 01 00 00 00 00 "
       "00 00 00 7a 00 00 00 ff 00 b0 07 7f 6e 61 6d 65 00 00 00 00"},
      // A character record at the ends of its range: the code 0 and a text of the byte ff.
      {"character_records_at_their_borders",
       [records = std::vector<OSCArg>{{std::int32_t{0}, "c"}, {"\xff"s, "c"}}](OSCWriter& w) {
         w.beginMessage("/c");
         for (const OSCArg& record : records) w.add(record);
         w.endMessage();
       },
       "2f 63 00 00 2c 63 63 00 00 00 00 00 00 00 00 ff"},
      {"time_tag_of_every_bit_in_a_bundle",
       [](OSCWriter& w) {
         w.beginBundle().message("/t", OSCTimeTag{0xffffffffffffffff}).endBundle();
       },
       "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 00 00 00 10 "
       "2f 74 00 00 2c 74 00 00 ff ff ff ff ff ff ff ff"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterTyped, testing::ValuesIn(typedCases()), caseName);

// A message of many arguments moves its data past a tag text of many words, in any room.
TEST(WriterTyped, ManyArgumentsAreMovedPastTheirTags) {
  // Tags and values are given in turns, yet in the packet all 80 tags stand before the first
  // value. The whole is 8 bytes of address, 84 of tags and 40 times 8 of data, 412 in all, and
  // each shorter room is tried too.
  const Write typed = [](OSCWriter& w) {
    w.beginMessage("/many");
    for (std::int32_t i = 0; i < 40; ++i) w.add(i).add("x");
    w.endMessage();
  };
  // "/many", then "," and 80 tags, a NUL and 2 of padding, then each int and "x".
  std::string expected = "2f 6d 61 6e 79 00 00 00 2c";
  for (int i = 0; i < 40; ++i) expected += " 69 73";
  expected += " 00 00 00";
  for (int i = 0; i < 40; ++i) {
    char word[32];
    // i stays below 256, so the last byte alone spells the int. The text is 8 times 3 characters
    // and a NUL, 25 of the 32 in `word`.
    std::snprintf(word, sizeof word, " 00 00 00 %02x 78 00 00 00", i);
    expected += word;
  }
  expectWrites(typed, expected);
}

// --- Refusals of typed arguments and of sizes -----------------------------------------------

// A blob beyond the size field, and an element of 2^31 bytes, are refused before any of their
// bytes are read: the memory behind them is reserved, never touched.
TEST(WriterRefusals, BlobAndElementBeyondTheirSizeFields) {
  const std::unique_ptr<std::uint8_t[]> huge{new std::uint8_t[kMaxBlobSize + 1]};
  const std::span<const std::uint8_t> tooLarge{huge.get(), kMaxBlobSize + 1};
  expectFails([&](OSCWriter& w) { w.message("/big", 1, tooLarge, 2); },
              {ErrorCode::BlobTooLarge, "OSC blob too large"});
  // The largest blob the size field states is no refusal: it does not fit.
  expectFails([&](OSCWriter& w) { w.message("/big", 1, tooLarge.first(kMaxBlobSize), 2); },
              {ErrorCode::BufferTooSmall, "OSC buffer too small"});

  // "/big" 8 bytes, ",b" 4, the blob's size 4, then the blob: 2^31 - 17 bytes and 1 of padding.
  const std::span<const std::uint8_t> element = tooLarge.first(kMaxBlobSize - 16);
  expectFails([&](OSCWriter& w) { w.beginBundle().message("/big", element).endBundle(); },
              {ErrorCode::ElementTooLarge, "OSC bundle element too large"});
  // As the outermost element it has no size field: only too small.
  expectFails([&](OSCWriter& w) { w.message("/big", element); },
              {ErrorCode::BufferTooSmall, "OSC buffer too small"});
}

// Text holding a NUL cannot be an OSC-string, typed or as a record, in the address or in an
// argument.
TEST(WriterRefusals, TextHoldingANul) {
  const Error nul{ErrorCode::NulInString, "OSC string must not hold a NUL byte"};
  expectFails([](OSCWriter& w) { w.message("/t", "fine", "a\0b"sv, 1); }, nul);
  expectFails(
      [](OSCWriter& w) {
        w.beginBundle().message("/t", OSCArg{"a\0"s, "s"}).endBundle();
      },
      nul);
  expectFails([](OSCWriter& w) { w.beginMessage("/a\0b"sv).endMessage(); }, nul);
  // An earlier failure stays the one given: a text with a NUL replaces none.
  expectFails([](OSCWriter& w) { w.add("a\0b"sv); },
              {ErrorCode::WriterArgumentOutsideMessage, "OSC writer: argument outside a message"});
  expectFails([](OSCWriter& w) { w.beginMessage("t").add("a\0b"sv).endMessage(); },
              {ErrorCode::AddressWithoutSlash, "OSC Message address must start with /"});
  // A literal ends at its first NUL, as makeArg takes it.
  expectWrites([](OSCWriter& w) { w.message("/t", "a\0b"); },
               "2f 74 00 00 2c 73 00 00 61 00 00 00");
}

// A NUL anywhere in a text of any length up to past the short-text search is found, by the
// writer and by ToBytes alike; the same texts without it are written.
TEST(WriterRefusals, ANulAtEveryPlaceOfEveryLength) {
  // code() is asked of a failure only; a success becomes a value-initialised ErrorCode.
  const auto codeOf = [](const auto& result) { return result.ok() ? ErrorCode{} : result.code(); };
  // The largest packet below has an address and a text of 72 characters: 76 + 4 + 76 = 156 bytes,
  // so the room never runs out.
  std::uint8_t memory[256];
  for (std::size_t size = 1; size <= 72; ++size) {
    std::string text(size, 'a');
    text[0] = '/';
    EXPECT_TRUE(OSCWriter{memory}.message(text, std::string_view{text}).bytes().ok()) << size;
    // Starts at 1 because place 0 holds the slash that an address must begin with; for size 1
    // there is nothing to try.
    for (std::size_t at = 1; at < size; ++at) {
      std::string holding = text;
      holding[at] = '\0';
      // The address and the argument are tried in separate packets, so a NUL found in the one
      // cannot hide a NUL missed in the other.
      EXPECT_EQ(codeOf(OSCWriter{memory}.message(holding).bytes()), ErrorCode::NulInString)
          << size << " " << at;
      EXPECT_EQ(codeOf(OSCWriter{memory}.message(text, std::string_view{holding}).bytes()),
                ErrorCode::NulInString)
          << size << " " << at;
      const Result<Bytes> owned = OSCMessage{"/a", {{holding, "s"}}}.ToBytes();
      EXPECT_EQ(codeOf(owned), ErrorCode::NulInString) << size << " " << at;
    }
  }
}

// A record among typed values is checked as ToBytes checks it, and the first refusal is kept.
TEST(WriterRefusals, RecordAmongTypedValues) {
  expectFails(
      [](OSCWriter& w) {
        // Two records are wrong, a text tagged "i" and then the tag "q"; the error expected is
        // that of the earlier one.
        w.message("/r", 1, OSCArg{"x"s, "i"}, OSCArg{2, "q"});
      },
      {ErrorCode::Int32NotNumber, "OSC arg had int32 type but non-number value"});
  expectFails(
      [](OSCWriter& w) {
        w.beginBundle().message("/r", OSCArg{2, "qq"}).endBundle();
      },
      {ErrorCode::UnsupportedType, "unsupported OSC argument type: qq"});
}

TEST(WriterRefusals, NestingBeyondTheDepthBound) {
  const auto nested = [](std::size_t depth) {
    return [depth](OSCWriter& w) {
      for (std::size_t i = 0; i < depth; ++i) w.beginBundle();
      for (std::size_t i = 0; i < depth; ++i) w.endBundle();
    };
  };
  EXPECT_TRUE(writtenInto(nested(kMaxBundleDepth), 4096).ok());
  expectFails(nested(kMaxBundleDepth + 1),
              {ErrorCode::BundleTooDeep, "OSC bundle nested deeper than 32 bundles"});

  // One too deep and tagged earlier than the bundle around it: both faults are in the innermost
  // bundle, and the writer names the one ToBytes names, its time tag.
  constexpr OSCTimeTag kOuter{10};
  constexpr OSCTimeTag kEarlier{5};
  OSCBundle record{kEarlier, {}};
  for (std::size_t i = 0; i < kMaxBundleDepth; ++i) record = OSCBundle{kOuter, {record}};
  const Error earlier{ErrorCode::NestedTimeTagEarlier,
                      "OSC bundle time tag is earlier than its enclosing bundle's"};
  EXPECT_EQ(record.ToBytes().error(), earlier);
  expectFails(
      [&](OSCWriter& w) {
        for (std::size_t i = 0; i < kMaxBundleDepth; ++i) w.beginBundle(kOuter);
        w.beginBundle(kEarlier);
        for (std::size_t i = 0; i <= kMaxBundleDepth; ++i) w.endBundle();
      },
      earlier);
}

// --- The tags beyond ToBytes's table -------------------------------------------------------

struct RefusedRecord {
  std::string Name;
  OSCArg Arg;
  ErrorCode Code;
  std::string Message;
};

void PrintTo(const RefusedRecord& c, std::ostream* out) { *out << c.Name; }

class WriterNewTagRecords : public testing::TestWithParam<RefusedRecord> {};

// A record of a new tag whose value is of the wrong kind is refused with its own code, whatever
// the room; ToBytes refuses the tag itself, as it always has.
TEST_P(WriterNewTagRecords, OfTheWrongKindAreRefused) {
  const OSCArg& arg = GetParam().Arg;
  expectFails([&arg](OSCWriter& w) { w.beginMessage("/a").add(arg).endMessage(); },
              {GetParam().Code, GetParam().Message});
  const Result<Bytes> owned = OSCMessage{"/a", {arg}}.ToBytes();
  ASSERT_FALSE(owned.ok());
  EXPECT_EQ(owned.error().Message, "unsupported OSC argument type: " + arg.Type);
}

std::vector<RefusedRecord> refusedRecords() {
  const std::string timeTag = "OSC arg had time tag type but non-int64 value";
  const std::string character = "OSC arg had character type but non-character value";
  const std::string midi = "OSC arg had MIDI type but non-MIDI value";
  const std::string symbol = "OSC arg had symbol type but non-string value";
  return {
      {"time_tag_of_int32", {std::int32_t{1}, "t"}, ErrorCode::TimeTagNotNumber, timeTag},
      {"time_tag_of_double", {1.0, "t"}, ErrorCode::TimeTagNotNumber, timeTag},
      {"time_tag_of_nothing", {std::monostate{}, "t"}, ErrorCode::TimeTagNotNumber, timeTag},
      {"character_of_two_bytes", {"ab"s, "c"}, ErrorCode::CharacterNotCharacter, character},
      {"character_of_no_byte", {""s, "c"}, ErrorCode::CharacterNotCharacter, character},
      {"character_code_256", {std::int32_t{256}, "c"}, ErrorCode::CharacterNotCharacter, character},
      {"character_code_negative",
       {std::int32_t{-1}, "c"},
       ErrorCode::CharacterNotCharacter,
       character},
      {"character_of_int64", {std::int64_t{97}, "c"}, ErrorCode::CharacterNotCharacter, character},
      {"midi_of_three_bytes", {Bytes{1, 2, 3}, "m"}, ErrorCode::MidiNotMidi, midi},
      {"midi_of_five_bytes", {Bytes{1, 2, 3, 4, 5}, "m"}, ErrorCode::MidiNotMidi, midi},
      {"midi_of_int32", {std::int32_t{1}, "m"}, ErrorCode::MidiNotMidi, midi},
      {"symbol_of_int32", {std::int32_t{1}, "S"}, ErrorCode::SymbolNotText, symbol},
      {"symbol_of_bytes", {Bytes{0x61}, "S"}, ErrorCode::SymbolNotText, symbol},
      {"symbol_holding_a_nul",
       {"a\0b"s, "S"},
       ErrorCode::NulInString,
       "OSC string must not hold a NUL byte"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterNewTagRecords, testing::ValuesIn(refusedRecords()), caseName);

TEST(WriterNewTags, TypedSymbolHoldingANulIsRefused) {
  expectFails([](OSCWriter& w) { w.message("/a", OSCSymbol{"a\0"sv}); },
              {ErrorCode::NulInString, "OSC string must not hold a NUL byte"});
}

// Only a type of one letter names a new tag: longer ones that begin with such a letter are
// ToBytes's refusals of the type, never that letter's argument.
TEST(WriterNewTags, RecordTypesOfMoreLettersAreRefusedAsUnsupported) {
  for (const OSCArg& arg : std::vector<OSCArg>{{std::int64_t{1}, "tt"},
                                               {"a"s, "cc"},
                                               {Bytes{1, 2, 3, 4}, "mi"},
                                               {"x"s, "Ss"},
                                               {std::monostate{}, "[]"},
                                               {std::monostate{}, "]"s + "\0"s}}) {
    SCOPED_TRACE(hex(arg.Type));
    expectFails([&arg](OSCWriter& w) { w.beginMessage("/a").beginArray().add(arg).endMessage(); },
                {ErrorCode::UnsupportedType, "unsupported OSC argument type: " + arg.Type});
  }
}

// The owning decode keeps ToBytes's table: a packet with the new tags is read by the views alone.
TEST(WriterNewTags, OwningDecodeRefusesWhatOnlyTheViewsRead) {
  std::uint8_t memory[64];
  OSCWriter writer{memory};
  const Result<std::span<const std::uint8_t>> bytes = writer.message("/a", OSCSymbol{"x"}).bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  EXPECT_EQ(decodePacket(bytes.value()).code(), ErrorCode::TypeTagNotDecodable);
  EXPECT_TRUE(viewPacket(bytes.value()).ok());
}

// --- Misuse ---------------------------------------------------------------------------------

struct MisuseCase {
  std::string Name;
  Write Writes;
  ErrorCode Code;
  std::string Message;
};

// Serves as the PrintTo of TypedCase does: failures show the case's name.
void PrintTo(const MisuseCase& c, std::ostream* out) { *out << c.Name; }

class WriterMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(WriterMisuse, IsAFailureOfItsOwn) {
  // Lack of room does not count as the first failure: in room 0 a beginBundle already finds no
  // space, yet the misuse that follows it is what bytes() has to report.
  expectFails(GetParam().Writes, {GetParam().Code, GetParam().Message});
}

std::vector<MisuseCase> misuseCases() {
  const std::string outside = "OSC writer: argument outside a message";
  const std::string notEnded = "OSC writer: the open message must be ended first";
  const std::string complete = "OSC writer: the packet is already complete";
  const std::string incomplete = "OSC writer: bytes read before the packet is complete";
  constexpr ErrorCode kOutside = ErrorCode::WriterArgumentOutsideMessage;
  constexpr ErrorCode kNotEnded = ErrorCode::WriterMessageNotEnded;
  constexpr ErrorCode kComplete = ErrorCode::WriterPacketComplete;
  constexpr ErrorCode kIncomplete = ErrorCode::WriterPacketIncomplete;
  return {
      {"argument_first", [](OSCWriter& w) { w.add(1); }, kOutside, outside},
      {"argument_in_a_bundle", [](OSCWriter& w) { w.beginBundle().add(1.0f); }, kOutside, outside},
      {"argument_after_the_message",
       [](OSCWriter& w) { w.beginBundle().message("/a").add("late").endBundle(); }, kOutside,
       outside},
      {"record_argument_outside",
       [](OSCWriter& w) {
         w.beginBundle().add(OSCArg{1, "i"});
       },
       kOutside, outside},
      {"message_in_a_message", [](OSCWriter& w) { w.beginMessage("/a").beginMessage("/b"); },
       kNotEnded, notEnded},
      {"bundle_in_a_message",
       [](OSCWriter& w) { w.beginBundle().beginMessage("/a").beginBundle(); }, kNotEnded, notEnded},
      {"bundle_ended_in_a_message",
       [](OSCWriter& w) { w.beginBundle().beginMessage("/a").endBundle(); }, kNotEnded, notEnded},
      {"message_ended_never_begun", [](OSCWriter& w) { w.endMessage(); },
       ErrorCode::WriterMessageNotBegun, "OSC writer: message ended that was never begun"},
      {"message_ended_twice", [](OSCWriter& w) { w.beginBundle().message("/a").endMessage(); },
       ErrorCode::WriterMessageNotBegun, "OSC writer: message ended that was never begun"},
      {"bundle_ended_never_begun", [](OSCWriter& w) { w.endBundle(); },
       ErrorCode::WriterBundleNotBegun, "OSC writer: bundle ended that was never begun"},
      {"bundle_ended_once_too_often",
       [](OSCWriter& w) { w.beginBundle().beginBundle().endBundle().endBundle().endBundle(); },
       ErrorCode::WriterBundleNotBegun, "OSC writer: bundle ended that was never begun"},
      {"message_after_the_packet", [](OSCWriter& w) { w.message("/a").message("/b"); }, kComplete,
       complete},
      {"bundle_after_the_packet", [](OSCWriter& w) { w.beginBundle().endBundle().beginBundle(); },
       kComplete, complete},
      {"nothing_written", [](OSCWriter&) {}, kIncomplete, incomplete},
      {"message_open", [](OSCWriter& w) { w.beginMessage("/a").add(1); }, kIncomplete, incomplete},
      {"inner_bundle_open",
       [](OSCWriter& w) { w.beginBundle().beginBundle().endBundle().beginBundle(); }, kIncomplete,
       incomplete},
      {"array_ended_never_begun", [](OSCWriter& w) { w.beginMessage("/a").endArray(); },
       ErrorCode::WriterArrayNotBegun, "OSC writer: array ended that was never begun"},
      {"array_ended_once_too_often",
       [](OSCWriter& w) {
         w.beginMessage("/a").beginArray().beginArray().endArray().endArray().endArray();
       },
       ErrorCode::WriterArrayNotBegun, "OSC writer: array ended that was never begun"},
      {"record_closing_no_array",
       [](OSCWriter& w) {
         w.beginMessage("/a").add(OSCArg{std::monostate{}, "]"}).endMessage();
       },
       ErrorCode::WriterArrayNotBegun, "OSC writer: array ended that was never begun"},
      {"message_ended_with_an_array_open",
       [](OSCWriter& w) { w.beginMessage("/a").beginArray().add(1).endMessage(); },
       ErrorCode::WriterArrayNotEnded, "OSC writer: the open array must be ended first"},
      {"message_given_whole_with_an_array_open",
       [](OSCWriter& w) { w.message("/a", kArrayBegin, kArrayBegin, kArrayEnd); },
       ErrorCode::WriterArrayNotEnded, "OSC writer: the open array must be ended first"},
      {"array_outside_a_message", [](OSCWriter& w) { w.beginBundle().beginArray(); }, kOutside,
       outside},
      {"array_ended_outside_a_message", [](OSCWriter& w) { w.endArray(); }, kOutside, outside},
      {"new_tag_outside_a_message", [](OSCWriter& w) { w.beginBundle().add(OSCTimeTag{2}); },
       kOutside, outside},
      // The first failure is kept: later misuse changes nothing.
      {"refusal_before_misuse", [](OSCWriter& w) { w.beginMessage("no/slash").add(1).endBundle(); },
       ErrorCode::AddressWithoutSlash, "OSC Message address must start with /"},
      {"misuse_before_refusal", [](OSCWriter& w) { w.add(1).beginMessage(""); }, kOutside, outside},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterMisuse, testing::ValuesIn(misuseCases()), caseName);

// bytes() only reads: asked too early it fails, and the packet can still be finished.
TEST(WriterMisuse, ReadingTooEarlyChangesNothing) {
  std::uint8_t memory[64];
  OSCWriter writer{memory};
  writer.beginBundle(test_tables::kNoonTag);
  // Unlike the misuses above, this failure must not stick: if the writer kept it, the calls below
  // would change nothing and the second bytes() would fail too.
  EXPECT_EQ(writer.bytes().code(), ErrorCode::WriterPacketIncomplete);
  writer.message("/a").endBundle();
  const Result<std::span<const std::uint8_t>> bytes = writer.bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message;
  // 28 of the 64 bytes: 16 for the bundle's header and time tag, 4 for the element's size and 8
  // for "/a" with its empty tag text.
  EXPECT_EQ(hex(bytes.value()),
            "23 62 75 6e 64 6c 65 00 ee d2 25 a0 80 00 00 00 00 00 00 08 2f 61 00 00 2c 00 00 00");
}

}  // namespace
}  // namespace tessera
