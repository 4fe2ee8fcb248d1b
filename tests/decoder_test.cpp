/*
 * Checks the reading of OSC packets, both through views that borrow the packet's bytes and through
 * decoding into records that own their values. Packets are written as hex text, turned into bytes
 * and mostly held in exact-size allocations that must outlive the views made from them. Tables of
 * places, malformed packets and encoder rows feed the same bytes to several entry points, which
 * must agree on values, error codes and message texts. Accepted records are often encoded again
 * and compared with the bytes they came from. The out-of-memory tests share the allocation hooks,
 * which have to be disarmed before a test macro reports anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "aborted.h"
#include "allocation_hooks.h"
#include "case_name.h"
#include "encoder_tables.h"
#include "hex.h"
#include "tessera/decode.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera {

// Failure output: the code's number and the message.
void PrintTo(const Error& error, std::ostream* out) {
  *out << "{" << static_cast<int>(error.Code) << ", \"" << error.Message << "\"}";
}

namespace {

using test_support::hex;

// "2f 61 00 00" as bytes; the tables below write every packet out like this.
Bytes fromHex(std::string_view text) {
  // Reads two hex digits per byte and skips spaces wherever they stand between pairs. For "2f 61"
  // the index goes 0, 2 (the space), 3, 5 and the result is 0x2f, 0x61. Empty text gives no bytes,
  // which the table's empty packet relies on. The digits must come in pairs, and text that is not
  // hex makes std::stoi throw.
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string{text.substr(i, 2)}, nullptr, 16)));
    i += 2;
  }
  return out;
}

// Puts one space between the parts so that the result reads like the handwritten packets. fromHex
// skips spaces, so the separator adds no byte to the packet.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// The bytes in an allocation of exactly their size, so that under AddressSanitizer a read one
// byte past the end is caught.
class ExactCopy {
 public:
  // An empty input still gets one byte of storage while size_ stays 0, so span() has an allocation
  // behind it and length 0. The copy is skipped in that case because data() of an empty vector may
  // be null, which memcpy does not accept even for zero bytes.
  explicit ExactCopy(const Bytes& bytes)
      : size_(bytes.size()), data_(new std::uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
  }
  // The span borrows data_, so the ExactCopy has to stay alive as long as any view made from it.
  // The tests therefore keep it in a named variable instead of passing a temporary.
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

constexpr const char* kBundleHex = "23 62 75 6e 64 6c 65 00";  // "#bundle" and its NUL
constexpr const char* kImmediatelyHex = "00 00 00 00 00 00 00 01";
// The noon tag as it stands in a packet, high byte first; kNoonTag below is the same 64-bit
// number. The tag after it is one unit lower: 80000000 less 1 is 7fffffff in the low half, the
// smallest step by which a nested bundle can be too early.
constexpr const char* kNoonHex = "ee d2 25 a0 80 00 00 00";
constexpr const char* kNoonLessOneHex = "ee d2 25 a0 7f ff ff ff";
constexpr const char* kZeroTagHex = "00 00 00 00 00 00 00 00";
constexpr OSCTimeTag kNoonTag{0xeed225a0'80000000};
constexpr const char* kAHex = "2f 61 00 00 2c 00 00 00";  // "/a", no arguments

// --- views ------------------------------------------------------------------------------------

// "/all" with one argument of every tag the views read, arrays nested.
constexpr const char* kEveryTagHex =
    "2f 61 6c 6c 00 00 00 00 2c 69 68 66 64 73 62 72 "
    "54 46 4e 49 74 63 6d 53 5b 69 5b 73 5d 5d 00 00 "
    "ff ff ff fe ff ff ff ff ff ff ff fd 3f c0 00 00 "
    "bf d0 00 00 00 00 00 00 68 69 00 00 00 00 00 03 "
    "01 02 03 00 10 20 30 40 ee d2 25 a0 80 00 00 00 "
    "00 00 00 78 01 90 3c 64 73 79 6d 62 00 00 00 00 "
    "00 00 00 07 00 00 00 00";

// The address fills bytes 0 to 7 and the tag text, 22 characters with its comma, fills bytes 8 to
// 31 with a NUL and one pad byte. The arguments' data therefore begins at byte 32, and each value
// read below also proves that the one before it was stepped over by the right number of bytes.
TEST(MessageView, ReadsEveryTagInOrder) {
  const ExactCopy bytes{fromHex(kEveryTagHex)};
  const Result<OSCMessageView> viewed = viewMessage(bytes.span());
  ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
  const OSCMessageView& message = viewed.value();
  EXPECT_EQ(message.address(), "/all");
  EXPECT_EQ(message.typeTags(), "ihfdsbrTFNItcmS[i[s]]");
  // The brackets count as arguments of their own: 15 plain tags and the 6 characters of [i[s]]
  // make 21. A loop over a message therefore meets '[' and ']' as items that carry no data.
  EXPECT_EQ(message.size(), 21u);

  // One iterator is moved through the whole message, so the order of these lines is the order of
  // the tags. Adding or removing a check without its step shifts every later one onto an argument
  // of another kind, where the typed accessors end the program.
  auto arg = message.begin();
  EXPECT_EQ((*arg).int32(), -2);
  EXPECT_EQ((*++arg).int64(), -3);
  EXPECT_EQ((*++arg).float32(), 1.5f);
  EXPECT_EQ((*++arg).float64(), -0.25);
  EXPECT_EQ((*++arg).text(), "hi");
  const std::span<const std::uint8_t> blob = (*++arg).blob();
  EXPECT_EQ(hex(blob), "01 02 03");
  EXPECT_EQ((*++arg).color(), (OSCColor{0x10, 0x20, 0x30, 0x40}));
  EXPECT_TRUE((*++arg).boolean());
  EXPECT_FALSE((*++arg).boolean());
  EXPECT_EQ((*++arg).tag(), 'N');
  EXPECT_EQ((*++arg).tag(), 'I');
  EXPECT_EQ((*++arg).timeTag(), kNoonTag);
  EXPECT_EQ((*++arg).character(), 'x');
  const std::array<std::uint8_t, 4> midi{1, 0x90, 60, 100};
  EXPECT_EQ((*++arg).midi(), midi);
  EXPECT_EQ((*++arg).text(), "symb");
  EXPECT_EQ((*++arg).tag(), '[');
  EXPECT_EQ((*++arg).int32(), 7);
  EXPECT_EQ((*++arg).tag(), '[');
  EXPECT_EQ((*++arg).text(), "");
  EXPECT_EQ((*++arg).tag(), ']');
  EXPECT_EQ((*++arg).tag(), ']');
  EXPECT_EQ(++arg, message.end());

  // The blob and the texts point into the bytes given, not into a copy.
  EXPECT_EQ(blob.data(), bytes.span().data() + 64);
}

// Each packet ends with its address, with no comma text after it. Both entries must take that as a
// message with zero arguments and not as a fault; the last packet is the shortest of them, the
// address "/" alone.
TEST(MessageView, OfAMessageWithoutTypeTagsHasNoArguments) {
  for (const char* packet : {"2f 61 00 00", "2f 61 62 63 64 00 00 00", "2f 00 00 00"}) {
    const Bytes bytes = fromHex(packet);
    const Result<OSCMessageView> viewed = viewMessage(bytes);
    ASSERT_TRUE(viewed.ok()) << packet << ": " << viewed.error().Message;
    EXPECT_EQ(viewed.value().typeTags(), "");
    EXPECT_EQ(viewed.value().begin(), viewed.value().end());
    const Result<OSCMessage> decoded = decodeMessage(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
    EXPECT_TRUE(decoded.value().Args.empty());
  }
}

TEST(MessageView, PastTheLastArgumentReadsNoByte) {
  // The first has no type-tag text, so its tags end where the packet does.
  for (const char* packet : {"2f 61 00 00", kAHex, "2f 61 00 00 2c 69 00 00 00 00 00 07"}) {
    SCOPED_TRACE(packet);
    const ExactCopy bytes{fromHex(packet)};
    const Result<OSCMessageView> viewed = viewMessage(bytes.span());
    ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
    // The walk stops at end(), and that end iterator is then dereferenced on purpose. The view
    // must answer with tag 0 there, and ExactCopy lets AddressSanitizer catch a read beyond the
    // packet while it does so.
    auto last = viewed.value().begin();
    while (last != viewed.value().end()) ++last;
    EXPECT_EQ((*last).tag(), 0);
  }
}

// A bundle tagged kImmediately holding "/a" and a bundle tagged 0 (any tag may sit inside
// kImmediately), which holds "/a", and a bundle at noon holding an empty bundle at noon.
const std::string kNestedBundleHex =
    joined({kBundleHex, kImmediatelyHex, "00 00 00 08", kAHex, "00 00 00 44", kBundleHex,
            kZeroTagHex, "00 00 00 08", kAHex, "00 00 00 24", kBundleHex, kNoonHex, "00 00 00 10",
            kBundleHex, kNoonHex});

// The first element begins at byte 20: 8 bytes of header, 8 of time tag and 4 of size. The second
// is 0x44, or 68, bytes long: 16 of header and tag, 12 for the sized "/a", 4 for a size and 36 for
// the bundle that holds the empty one.
TEST(BundleView, WalksNestedElementsInOrder) {
  const ExactCopy bytes{fromHex(kNestedBundleHex)};
  const Result<OSCPacketView> viewed = viewPacket(bytes.span());
  ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
  ASSERT_TRUE(viewed.value().isBundle());
  const OSCBundleView outer = viewed.value().bundle();
  EXPECT_EQ(outer.timeTag(), kImmediately);

  // Copying the element views into a vector copies no packet bytes. Their data pointers still lead
  // into the ExactCopy, as the check against offset 20 shows.
  std::vector<OSCPacketView> elements(outer.begin(), outer.end());
  ASSERT_EQ(elements.size(), 2u);
  ASSERT_TRUE(elements[0].isMessage());
  EXPECT_EQ(elements[0].message().address(), "/a");
  EXPECT_EQ(elements[0].bytes().data(), bytes.span().data() + 20);
  EXPECT_EQ(elements[0].bytes().size(), 8u);
  ASSERT_TRUE(elements[1].isBundle());

  const OSCBundleView middle = elements[1].bundle();
  EXPECT_EQ(middle.timeTag(), OSCTimeTag{0});
  std::vector<OSCPacketView> inner(middle.begin(), middle.end());
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].message().address(), "/a");
  ASSERT_TRUE(inner[1].isBundle());
  EXPECT_EQ(inner[1].bundle().timeTag(), kNoonTag);
  // The views this expression passes through are temporaries that are gone when the line ends.
  // innermost stays usable because it refers to the packet's bytes and not to the views it was
  // reached through. Its tag equals that of the bundle around it, which is accepted: only an
  // earlier tag is refused.
  const OSCBundleView innermost = (*inner[1].bundle().begin()).bundle();
  EXPECT_EQ(innermost.timeTag(), kNoonTag);
  EXPECT_EQ(innermost.begin(), innermost.end());
}

TEST(PacketView, OfAMessageIsAMessage) {
  const Bytes bytes = fromHex(kAHex);
  const Result<OSCPacketView> viewed = viewPacket(bytes);
  ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
  ASSERT_TRUE(viewed.value().isMessage());
  EXPECT_EQ(viewed.value().message().address(), "/a");
  EXPECT_TRUE(checkPacket(bytes).ok());
}

TEST(Views, AllocateNothingWhenMadeAndWalked) {
  const Bytes message = fromHex(kEveryTagHex);
  const Bytes bundle = fromHex(kNestedBundleHex);
  // The count is taken after both byte vectors are built, so their allocations stay out of the
  // difference. Everything from here to the comparison must allocate nothing, the passing
  // checkPacket expectation included, so nothing that builds a string or a vector may be added in
  // between.
  const std::size_t before = allocation_hooks::count();
  // Sums tags and lengths so that the values read are used. A nonzero sum at the end shows that
  // the loops did visit arguments and did not pass by doing nothing.
  std::size_t seen = 0;
  const Result<OSCMessageView> viewed = viewMessage(message);
  for (const OSCArgView arg : viewed.value()) {
    seen += static_cast<std::size_t>(arg.tag());
    if (arg.tag() == 's') seen += arg.text().size();
    if (arg.tag() == 'b') seen += arg.blob().size();
  }
  const Result<OSCPacketView> packet = viewPacket(bundle);
  for (const OSCPacketView element : packet.value().bundle()) {
    if (element.isMessage()) seen += element.message().address().size();
  }
  EXPECT_TRUE(checkPacket(bundle).ok());
  EXPECT_EQ(allocation_hooks::count() - before, 0u);
  EXPECT_NE(seen, 0u);
}

using ViewMisuseDeathTest = testing::Test;

// EXPECT_EXIT runs its statement in a child process, so the parent goes on to the next check after
// each abort. The pattern is a regular expression, hence the escaped parentheses. The tag must
// match exactly: float64() on an f argument ends the program too, with no widening from float to
// double.
TEST_F(ViewMisuseDeathTest, AskingForAKindTheTagDoesNotHoldEndsTheProgram) {
  const Bytes bytes = fromHex("2f 61 00 00 2c 66 00 00 3f c0 00 00");  // "/a" f 1.5
  // The Result and the message view are temporaries that end with this line. The argument view
  // stays valid because it reads from bytes, which lives to the end of the test.
  const OSCArgView arg = *viewMessage(bytes).value().begin();
  EXPECT_EQ(arg.float32(), 1.5f);
  EXPECT_EXIT((void)arg.int32(), test_support::abortedTheProgram(),
              "int32\\(\\) of an OSC argument tagged f");
  EXPECT_EXIT((void)arg.text(), test_support::abortedTheProgram(),
              "text\\(\\) of an OSC argument tagged f");
  EXPECT_EXIT((void)arg.float64(), test_support::abortedTheProgram(),
              "float64\\(\\) of an OSC argument tagged f");

  const OSCPacketView packet = viewPacket(bytes).value();
  EXPECT_EXIT((void)packet.bundle(), test_support::abortedTheProgram(),
              "bundle\\(\\) of an OSC packet view that holds a message");
}

// Texts are searched for their NUL several bytes at a time. Texts of every length from 0 to 16
// put the NUL on each byte of an 8-byte word, and each text is met as the address (before type
// tags, and ending the packet), as the type tags ending the packet, as a text argument at the
// packet's end and as one with 4 more bytes after it: read back whole, and refused at the byte
// where a pad byte is not zero or where the NUL is missing.
struct TextPlace {
  // Appears in the failure trace and also selects behaviour: the test with the missing NUL runs
  // only for the place named text_at_the_end. Renaming that row without changing the comparison
  // would drop the check silently.
  std::string Name;
  // The packet around `text`, and the offset where the text begins.
  Bytes (*Packet)(const std::string& text);
  // Also tells the address places apart. The value 1 means that a "/" stands at byte 0 before the
  // text, and the test then shortens the text by one letter. The tag text's place is 5, after its
  // comma at byte 4, and the string arguments begin at 8.
  std::size_t TextAt;
  // The text as the view reads it.
  std::string_view (*Read)(const OSCMessageView& message);
  // The bytes the texts are made of, one more for each length.
  std::string Letters;
  // What the decoded record's bytes hold after the packet's: the type tags that the encoder
  // always writes.
  const char* ReencodedAfter = "";
};

// Sixteen different letters, enough for the longest text. Because no letter repeats, a read that
// starts or ends one byte off gives a different text and not an equal one by chance.
constexpr const char* kLetters = "bcdefghijklmnopq";

// Rounds up to the next multiple of 4 past the text, so at least one NUL follows it: 0 characters
// become 4 bytes, 3 become 4, and 4 become 8. Dividing first and then adding one word is what
// gives a text that fills its last word a further word of zeros.
Bytes withPadding(const std::string& text) {
  Bytes out(text.begin(), text.end());
  out.resize((text.size() / 4 + 1) * 4, 0);
  return out;
}

// Appends the parts with nothing between them, so each part must already carry its own padding.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Fits only packets whose first argument is a text, since text() ends the program on a tag of
// another kind. The returned view points into the packet, as the message view does.
std::string_view firstText(const OSCMessageView& message) { return (*message.begin()).text(); }

// Drops the "/" that the packet builder put in front, so the result can be compared with the bare
// text. The address is not empty here, because a message is accepted only when its address begins
// with "/".
std::string_view addressAfterSlash(const OSCMessageView& message) {
  return message.address().substr(1);
}

// The tag place uses only T as its letter because T carries no data: up to 16 of them can stand in
// a packet that ends with its tags. In the place before an int, a wrong end of the text would move
// the 4 bytes after it, so the packet would no longer add up.
const TextPlace kTextPlaces[] = {
    {"address",
     [](const std::string& text) {
       return concat({withPadding("/" + text), fromHex("2c 00 00 00")});
     },
     1, addressAfterSlash, kLetters},
    {"address_ending_the_packet", [](const std::string& text) { return withPadding("/" + text); },
     1, addressAfterSlash, kLetters, "2c 00 00 00"},
    {"type_tags_ending_the_packet",
     [](const std::string& text) {
       return concat({fromHex("2f 61 00 00"), withPadding("," + text)});
     },
     5, [](const OSCMessageView& message) { return message.typeTags(); }, "TTTTTTTTTTTTTTTT"},
    {"text_at_the_end",
     [](const std::string& text) {
       return concat({fromHex("2f 61 00 00 2c 73 00 00"), withPadding(text)});
     },
     8, firstText, kLetters},
    {"text_before_an_int",
     [](const std::string& text) {
       return concat(
           {fromHex("2f 61 00 00 2c 73 69 00"), withPadding(text), fromHex("00 00 00 07")});
     },
     8, firstText, kLetters},
};

TEST(TextBorders, EveryNulPlaceIsReadAndEveryBadPadByteRefused) {
  for (const TextPlace& place : kTextPlaces) {
    for (std::size_t length = 0; length <= 16; ++length) {
      SCOPED_TRACE(place.Name + ", length " + std::to_string(length));
      // The address place holds "/" before the text, so its text is one shorter.
      if (place.TextAt == 1 && length == 0) continue;
      // For an address the length counts the "/", so that the whole string, not the letters alone,
      // runs through the sizes. Length 4 gives "/bcd", which fills a word and pushes the NUL into
      // the next one; for the other places it gives "bcde".
      const std::string text = place.Letters.substr(0, place.TextAt == 1 ? length - 1 : length);
      const Bytes good = place.Packet(text);
      {
        const ExactCopy bytes{good};
        const Result<OSCMessageView> viewed = viewMessage(bytes.span());
        ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
        EXPECT_EQ(place.Read(viewed.value()), text);
        const Result<OSCMessage> decoded = decodeMessage(bytes.span());
        ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
        // The encoder writes type tags even when a message has no arguments, so an address that
        // ended its packet comes back 4 bytes longer. ReencodedAfter holds those bytes, and it is
        // empty for the places that already have tag text.
        EXPECT_EQ(decoded.value().ToBytes().value(), concat({good, fromHex(place.ReencodedAfter)}));
      }
      {
        // The same message as the last element of a bundle, whose parts are found again when
        // the element is read.
        const std::uint8_t size = static_cast<std::uint8_t>(good.size());
        // The element's size is written with three zero bytes and one counting byte, which is
        // enough because the largest packet built here is 8 + 20 + 4 = 32 bytes. A table with
        // packets of 256 bytes or more would need the upper bytes as well.
        const ExactCopy bytes{
            concat({fromHex(joined({kBundleHex, kImmediatelyHex})), Bytes{0, 0, 0, size}, good})};
        const Result<OSCPacketView> viewed = viewPacket(bytes.span());
        ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
        const OSCMessageView element = (*viewed.value().bundle().begin()).message();
        EXPECT_EQ(place.Read(element), text);
        EXPECT_EQ(element.bytes().size(), good.size());
        const Result<OSCBundleElement> decoded = decodePacket(bytes.span());
        ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
        EXPECT_EQ(std::get<OSCMessage>(std::get<OSCBundle>(decoded.value()).Elements.at(0))
                      .ToBytes()
                      .value(),
                  concat({good, fromHex(place.ReencodedAfter)}));
      }
      // Each pad byte after the NUL, made nonzero.
      const std::size_t nulAt = place.TextAt + text.size();
      // The offset modulo 4 works as the stopping rule because each string begins on a multiple of
      // 4 in its packet. A one-letter text at byte 8 has its NUL at 9, so bytes 10 and 11 are
      // spoiled in turn. When the NUL is a word's last byte, the loop does not run.
      for (std::size_t pad = nulAt + 1; pad % 4 != 0; ++pad) {
        Bytes bad = good;
        bad[pad] = 'z';
        const ExactCopy bytes{bad};
        const Error expected{ErrorCode::PaddingNotZero,
                             "OSC padding at byte " + std::to_string(pad) + " is not zero"};
        const Result<OSCPacketView> viewed = viewPacket(bytes.span());
        ASSERT_FALSE(viewed.ok()) << "pad byte " << pad;
        EXPECT_EQ(viewed.error(), expected) << "pad byte " << pad;
      }
      // The NUL made a letter: where the padding is the NUL alone, no NUL is left before the
      // next word, and at the packet's end none at all.
      if (nulAt % 4 == 3 && place.Name == "text_at_the_end") {
        // For a text of 3 letters at byte 8 the NUL is byte 11, the packet's last, and overwriting
        // it leaves none. The expected message can use TextAt as the string's offset because a
        // text argument begins there; an address or tag text begins one byte earlier, at its "/"
        // or its comma.
        Bytes bad = good;
        bad[nulAt] = 'z';
        const ExactCopy bytes{bad};
        const Error expected{
            ErrorCode::StringWithoutNul,
            "OSC string at byte " + std::to_string(place.TextAt) + " has no terminating NUL"};
        const Result<OSCPacketView> viewed = viewPacket(bytes.span());
        ASSERT_FALSE(viewed.ok());
        EXPECT_EQ(viewed.error(), expected);
      }
    }
  }
}

// Type tags of every count from 0 to 12, so that the tag text (its "," included) fills its last
// word exactly at 3, 7 and 11 tags and its NUL takes a word of its own: the arguments after it are
// read from their place, alone and as a bundle's element, by the views and by the decoder.
TEST(TypeTagBorders, TheArgumentsAfterTagsOfEveryCountAreRead) {
  for (std::int32_t count = 0; count <= 12; ++count) {
    SCOPED_TRACE(std::to_string(count) + " tags");
    // Starts with count + 1 letters and overwrites the first with the comma, so count 0 leaves ","
    // alone. With 2 tags the text and its NUL fill one word and the arguments begin at byte 8;
    // with 3 tags the NUL needs another word and they begin at 12.
    std::string tagText(static_cast<std::size_t>(count) + 1, 'i');
    tagText[0] = ',';
    Bytes message = concat({fromHex("2f 61 00 00"), withPadding(tagText)});  // "/a" and its tags
    std::vector<std::int32_t> expected;
    // The values 1 to count all differ, so an argument read from the wrong word, or read twice,
    // shows up in the comparison. One low byte is enough for values up to 12.
    for (std::int32_t value = 1; value <= count; ++value) {
      expected.push_back(value);
      message.insert(message.end(), {0, 0, 0, static_cast<std::uint8_t>(value)});
    }
    const auto valuesOf = [](const OSCMessageView& view) {
      std::vector<std::int32_t> values;
      for (const OSCArgView arg : view) values.push_back(arg.int32());
      return values;
    };
    // std::get throws when a value is not held as a 32-bit integer, so this checks the kind given
    // to each i tag as well as its number.
    const auto decodedValues = [](const OSCMessage& decoded) {
      std::vector<std::int32_t> values;
      for (const OSCArg& arg : decoded.Args) values.push_back(std::get<std::int32_t>(arg.Value));
      return values;
    };
    {
      const ExactCopy bytes{message};
      const Result<OSCMessageView> viewed = viewMessage(bytes.span());
      ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
      EXPECT_EQ(valuesOf(viewed.value()), expected);
      const Result<OSCMessage> decoded = decodeMessage(bytes.span());
      ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
      EXPECT_EQ(decodedValues(decoded.value()), expected);
    }
    // One byte holds the size: at 12 tags the message is 4 + 16 + 48 = 68 bytes. As a bundle
    // element it begins at byte 20, so offsets that were remembered from the start of the message
    // and not of the packet would be noticed here.
    const std::uint8_t size = static_cast<std::uint8_t>(message.size());
    const ExactCopy bytes{
        concat({fromHex(joined({kBundleHex, kImmediatelyHex})), Bytes{0, 0, 0, size}, message})};
    const Result<OSCPacketView> viewed = viewPacket(bytes.span());
    ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
    EXPECT_EQ(valuesOf((*viewed.value().bundle().begin()).message()), expected);
    const Result<OSCBundleElement> decoded = decodePacket(bytes.span());
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
    EXPECT_EQ(
        decodedValues(std::get<OSCMessage>(std::get<OSCBundle>(decoded.value()).Elements.at(0))),
        expected);
  }
}

// --- malformed packets ------------------------------------------------------------------------

struct Malformed {
  std::string Name;
  std::string Hex;
  // The whole expected text, compared exactly. Byte offsets in it count from the start of the
  // packet, even for a fault inside a nested element.
  std::string Error;
  ErrorCode Code;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Malformed. Without it a failure would print the record's raw bytes.
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.Name; }

std::string nestedBundles(std::size_t depth) {
  // Each bundle holds the next as its only element; the innermost is empty.
  std::string out;
  // Each bundle but the innermost takes 20 bytes: 16 of header and time tag, and 4 for the size of
  // what it holds. The bundle at nesting level n therefore begins at byte (n - 1) * 20.
  for (std::size_t level = 1; level <= depth; ++level) {
    if (!out.empty()) out += ' ';
    out += joined({kBundleHex, kImmediatelyHex});
    if (level < depth) {
      // The next bundle spans all the levels still to come, less the size field that the innermost
      // one lacks. With depth 3, level 1 writes 2 * 20 - 4 = 36 and level 2 writes 16, the size of
      // an empty bundle.
      const std::size_t inner = (depth - level) * 20 - 4;
      char size[24];
      std::snprintf(size, sizeof size, "%02zx %02zx %02zx %02zx", (inner >> 24) & 255,
                    (inner >> 16) & 255, (inner >> 8) & 255, inner & 255);
      out += ' ';
      out += size;
    }
  }
  return out;
}

// One row for each way a packet can be refused, with the exact code and text. Rows that hold two
// faults fix which one is reported, so changing the order in which the decoder checks things will
// fail here even if each single fault is still found.
std::vector<Malformed> malformedPackets() {
  // The address takes bytes 0 to 3, so the comma is byte 4, the first tag byte 5 and the data
  // begins at 8 for one or two tags. Three tags need a second word: in the row with T, i, i the
  // data begins at 12, T uses none of it, and the second i is missed at 16.
  const std::string a = "2f 61 00 00";
  // In the bundle rows the first element size stands at byte 16 and its element at 20. Where an
  // element runs past its inner bundle, the inner one covers bytes 20 to 39 and its size field at
  // 36 asks for 8 more; the packet does have those bytes, but the inner bundle does not, so the
  // limit is the nearest enclosing bundle.
  return {
      {"empty", "", "OSC packet is empty", ErrorCode::PacketEmpty},
      {"not_a_multiple_of_4", "2f 61 00", "OSC packet of 3 bytes is not a multiple of 4 bytes long",
       ErrorCode::PacketSizeNotMultipleOf4},
      {"five_bytes", "2f 61 00 00 00", "OSC packet of 5 bytes is not a multiple of 4 bytes long",
       ErrorCode::PacketSizeNotMultipleOf4},
      {"neither_address_nor_bundle", "61 62 00 00",
       "OSC packet at byte 0 is neither a message nor a bundle",
       ErrorCode::NeitherMessageNorBundle},
      {"bundle_header_misspelt", joined({"23 62 75 6e 64 6c 65 78", kImmediatelyHex}),
       "OSC packet at byte 0 is neither a message nor a bundle",
       ErrorCode::NeitherMessageNorBundle},
      {"address_without_nul", "2f 61 62 63", "OSC string at byte 0 has no terminating NUL",
       ErrorCode::StringWithoutNul},
      {"address_holding_a_nul", "2f 61 00 62 2c 00 00 00", "OSC padding at byte 3 is not zero",
       ErrorCode::PaddingNotZero},
      {"type_tags_without_comma", joined({a, "69 00 00 00 00 00 00 01"}),
       "OSC type tags at byte 4 do not begin with ,", ErrorCode::TypeTagsWithoutComma},
      {"type_tags_without_nul", joined({a, "2c 69 69 69"}),
       "OSC string at byte 4 has no terminating NUL", ErrorCode::StringWithoutNul},
      {"type_tags_padding_not_zero", joined({a, "2c 00 69 00"}),
       "OSC padding at byte 6 is not zero", ErrorCode::PaddingNotZero},
      {"unknown_tag", joined({a, "2c 78 00 00"}), "OSC type tag x at byte 5 is not supported",
       ErrorCode::TypeTagNotSupported},
      {"unknown_tag_after_good_ones", joined({a, "2c 69 3f 00 00 00 00 01"}),
       "OSC type tag ? at byte 6 is not supported", ErrorCode::TypeTagNotSupported},
      {"unprintable_tag", joined({a, "2c 01 00 00"}),
       "OSC type tag \\x01 at byte 5 is not supported", ErrorCode::TypeTagNotSupported},
      // The borders of the tags written as themselves, '!' to '~'.
      {"space_as_a_tag", joined({a, "2c 20 00 00"}),
       "OSC type tag \\x20 at byte 5 is not supported", ErrorCode::TypeTagNotSupported},
      {"exclamation_mark_as_a_tag", joined({a, "2c 21 00 00"}),
       "OSC type tag ! at byte 5 is not supported", ErrorCode::TypeTagNotSupported},
      {"tilde_as_a_tag", joined({a, "2c 7e 00 00"}), "OSC type tag ~ at byte 5 is not supported",
       ErrorCode::TypeTagNotSupported},
      {"delete_as_a_tag", joined({a, "2c 7f 00 00"}),
       "OSC type tag \\x7f at byte 5 is not supported", ErrorCode::TypeTagNotSupported},
      {"int32_missing", joined({a, "2c 69 00 00"}),
       "OSC argument i at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"int64_cut_short", joined({a, "2c 68 00 00 00 00 00 01"}),
       "OSC argument h at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"second_float_missing", joined({a, "2c 66 66 00 3f c0 00 00"}),
       "OSC argument f at byte 12 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      // A missing argument is named before any fault in the tags after it.
      {"argument_missing_before_an_unknown_tag", joined({a, "2c 69 78 00"}),
       "OSC argument i at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"argument_missing_before_an_unopened_array", joined({a, "2c 66 5d 00"}),
       "OSC argument f at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"argument_missing_in_an_unclosed_array", joined({a, "2c 5b 69 00"}),
       "OSC argument i at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"second_int32_missing_after_a_boolean", joined({a, "2c 54 69 69 00 00 00 00 00 00 00 01"}),
       "OSC argument i at byte 16 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"double_cut_short", joined({a, "2c 64 00 00 3f c0 00 00"}),
       "OSC argument d at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"time_tag_cut_short", joined({a, "2c 74 00 00 00 00 00 01"}),
       "OSC argument t at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"colour_missing", joined({a, "2c 72 00 00"}),
       "OSC argument r at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"text_missing", joined({a, "2c 73 00 00"}), "OSC string at byte 8 has no terminating NUL",
       ErrorCode::StringWithoutNul},
      {"text_without_nul", joined({a, "2c 73 00 00 61 62 63 64"}),
       "OSC string at byte 8 has no terminating NUL", ErrorCode::StringWithoutNul},
      {"text_holding_a_nul", joined({a, "2c 73 00 00 61 00 62 00"}),
       "OSC padding at byte 10 is not zero", ErrorCode::PaddingNotZero},
      {"symbol_without_nul", joined({a, "2c 53 00 00 61 62 63 64"}),
       "OSC string at byte 8 has no terminating NUL", ErrorCode::StringWithoutNul},
      {"blob_size_missing", joined({a, "2c 62 00 00"}),
       "OSC argument b at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"blob_size_negative", joined({a, "2c 62 00 00 80 00 00 00"}),
       "OSC blob at byte 8 has a negative size", ErrorCode::BlobSizeNegative},
      {"blob_size_minus_one", joined({a, "2c 62 00 00 ff ff ff ff"}),
       "OSC blob at byte 8 has a negative size", ErrorCode::BlobSizeNegative},
      {"blob_beyond_the_packet", joined({a, "2c 62 00 00 00 00 00 05 01 02 03 04"}),
       "OSC blob at byte 8 of 5 bytes runs past the end of the packet", ErrorCode::BlobPastEnd},
      {"blob_of_the_largest_size", joined({a, "2c 62 00 00 7f ff ff ff 01 02 03 04"}),
       "OSC blob at byte 8 of 2147483647 bytes runs past the end of the packet",
       ErrorCode::BlobPastEnd},
      {"blob_padding_not_zero", joined({a, "2c 62 00 00 00 00 00 01 01 00 02 00"}),
       "OSC padding at byte 14 is not zero", ErrorCode::PaddingNotZero},
      {"bytes_after_the_tags", joined({a, "2c 00 00 00 00 00 00 00"}),
       "OSC message has 4 bytes left over at byte 8", ErrorCode::BytesLeftOver},
      {"bytes_after_the_last_argument", joined({a, "2c 69 00 00 00 00 00 01 00 00 00 02"}),
       "OSC message has 4 bytes left over at byte 12", ErrorCode::BytesLeftOver},
      {"array_closed_before_opened", joined({a, "2c 5d 00 00"}),
       "OSC array closed at byte 5 was not opened", ErrorCode::ArrayNotOpened},
      {"array_closed_twice", joined({a, "2c 5b 5d 5d 00 00 00 00"}),
       "OSC array closed at byte 7 was not opened", ErrorCode::ArrayNotOpened},
      {"array_not_closed", joined({a, "2c 5b 5b 5d 00 00 00 00"}),
       "OSC array is not closed where the type tags end at byte 8", ErrorCode::ArrayNotClosed},
      // Two faults: the first argument's data is read before the next tag is looked at.
      {"data_fault_before_a_later_unknown_tag", joined({a, "2c 69 3f 00"}),
       "OSC argument i at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      {"data_fault_inside_an_open_array", joined({a, "2c 5b 69 00"}),
       "OSC argument i at byte 8 runs past the end of the packet", ErrorCode::ArgumentPastEnd},
      // A tag only the views read, then bytes left over: the views' fault, from every entry.
      {"time_tag_then_bytes_left_over",
       joined({a, "2c 74 00 00 00 00 00 00 00 00 00 01 00 00 00 00"}),
       "OSC message has 4 bytes left over at byte 16", ErrorCode::BytesLeftOver},
      // Two faults: the array's is found first, where the tags end, before the bytes left over.
      {"array_not_closed_and_bytes_left_over", joined({a, "2c 5b 69 00 00 00 00 01 00 00 00 02"}),
       "OSC array is not closed where the type tags end at byte 7", ErrorCode::ArrayNotClosed},
      {"bundle_without_time_tag", kBundleHex, "OSC bundle at byte 0 ends before its time tag",
       ErrorCode::BundleWithoutTimeTag},
      {"bundle_with_half_a_time_tag", joined({kBundleHex, "00 00 00 01"}),
       "OSC bundle at byte 0 ends before its time tag", ErrorCode::BundleWithoutTimeTag},
      {"element_size_zero", joined({kBundleHex, kImmediatelyHex, "00 00 00 00"}),
       "OSC bundle element at byte 16 has size 0, not a positive multiple of 4",
       ErrorCode::ElementSizeInvalid},
      {"element_size_negative", joined({kBundleHex, kImmediatelyHex, "ff ff ff f8", kAHex}),
       "OSC bundle element at byte 16 has size -8, not a positive multiple of 4",
       ErrorCode::ElementSizeInvalid},
      {"element_size_not_a_multiple_of_4",
       joined({kBundleHex, kImmediatelyHex, "00 00 00 06", kAHex}),
       "OSC bundle element at byte 16 has size 6, not a positive multiple of 4",
       ErrorCode::ElementSizeInvalid},
      {"element_beyond_the_bundle", joined({kBundleHex, kImmediatelyHex, "00 00 00 0c", kAHex}),
       "OSC bundle element at byte 16 of 12 bytes runs past the end of its bundle",
       ErrorCode::ElementPastEnd},
      {"element_of_the_largest_size", joined({kBundleHex, kImmediatelyHex, "7f ff ff fc", kAHex}),
       "OSC bundle element at byte 16 of 2147483644 bytes runs past the end of its bundle",
       ErrorCode::ElementPastEnd},
      {"element_past_its_inner_bundle",
       joined({kBundleHex, kImmediatelyHex, "00 00 00 14", kBundleHex, kImmediatelyHex,
               "00 00 00 08", kAHex}),
       "OSC bundle element at byte 36 of 8 bytes runs past the end of its bundle",
       ErrorCode::ElementPastEnd},
      {"element_neither_message_nor_bundle",
       joined({kBundleHex, kImmediatelyHex, "00 00 00 04", "61 00 00 00"}),
       "OSC packet at byte 20 is neither a message nor a bundle",
       ErrorCode::NeitherMessageNorBundle},
      {"fault_in_a_nested_message_at_its_packet_offset",
       joined({kBundleHex, kImmediatelyHex, "00 00 00 08", kAHex, "00 00 00 08", a, "2c 78 00 00"}),
       "OSC type tag x at byte 37 is not supported", ErrorCode::TypeTagNotSupported},
      {"nested_time_tag_earlier",
       joined({kBundleHex, kNoonHex, "00 00 00 10", kBundleHex, kNoonLessOneHex}),
       "OSC bundle time tag at byte 28 is earlier than its enclosing bundle's",
       ErrorCode::DecodedTimeTagEarlier},
      {"nested_immediately_inside_a_time",
       joined({kBundleHex, kNoonHex, "00 00 00 10", kBundleHex, kImmediatelyHex}),
       "OSC bundle time tag at byte 28 is earlier than its enclosing bundle's",
       ErrorCode::DecodedTimeTagEarlier},
      {"bundles_nested_one_too_deep", nestedBundles(kMaxBundleDepth + 1),
       "OSC bundle at byte " + std::to_string(kMaxBundleDepth * 20) + " is nested deeper than " +
           std::to_string(kMaxBundleDepth) + " bundles",
       ErrorCode::BundleTooDeep},
  };
}

class MalformedPacket : public testing::TestWithParam<Malformed> {};

// The three entries must give the same code and the same text for each row. A change to the
// wording or to the order of checks in one of them alone is caught here.
TEST_P(MalformedPacket, IsRefusedByEveryEntryWithItsMessage) {
  const Malformed& c = GetParam();
  const ExactCopy bytes{fromHex(c.Hex)};
  const Error expected{c.Code, c.Error};
  const Status checked = checkPacket(bytes.span());
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), expected);

  const Result<OSCPacketView> viewed = viewPacket(bytes.span());
  ASSERT_FALSE(viewed.ok());
  EXPECT_EQ(viewed.error(), expected);

  const Result<OSCBundleElement> decoded = decodePacket(bytes.span());
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), expected);
}

// Memory running out while the refusal is worded gives "out of memory" from every entry, never an
// exception; with memory enough, the refusal itself.
TEST_P(MalformedPacket, OutOfMemoryWhileWordingTheRefusalIsAnError) {
  const Malformed& c = GetParam();
  const ExactCopy bytes{fromHex(c.Hex)};
  const Error expected{c.Code, c.Error};
  const Error outOfMemory{ErrorCode::OutOfMemory, "out of memory"};
  // The entries return three different result types. Each lambda reduces its own to an Error, so
  // that one loop can drive them all. Calling error() without a check is right here because each
  // row is a refused packet.
  const std::vector<Error (*)(std::span<const std::uint8_t>)> entries{
      [](std::span<const std::uint8_t> packet) { return checkPacket(packet).error(); },
      [](std::span<const std::uint8_t> packet) { return viewPacket(packet).error(); },
      [](std::span<const std::uint8_t> packet) { return decodePacket(packet).error(); }};
  for (std::size_t entry = 0; entry < entries.size(); ++entry) {
    // Lets one more allocation succeed on each round, so each allocation in turn is the one that
    // fails. If the wording took two allocations, rounds 0 and 1 would fail and round 2 would
    // finish with the real refusal and leave the loop. No bound is written, as the first round
    // without a failure ends it.
    for (std::size_t succeeding = 0;; ++succeeding) {
      SCOPED_TRACE(testing::Message()
                   << "entry " << entry << ", " << succeeding << " allocations succeed");
      // Armed after SCOPED_TRACE has built its message, because the trace allocates too and would
      // otherwise use up the allowance or fail itself.
      allocation_hooks::failAfter(succeeding);
      Error refused;
      try {
        refused = entries[entry](bytes.span());
      } catch (...) {
        // The hooks are disarmed before FAIL, whose message needs memory. Left armed, they would
        // make the report itself fail and reach into the tests that follow.
        allocation_hooks::disarm();
        FAIL() << "an exception left the decoder";
      }
      // Whether an allocation failed is asked first, then the hooks are disarmed, and only then
      // does EXPECT_EQ run, since it may allocate to print a difference. The answer picks which of
      // the two errors is expected and whether the loop ends.
      const bool failed = allocation_hooks::failed();
      allocation_hooks::disarm();
      EXPECT_EQ(refused, failed ? outOfMemory : expected);
      if (!failed) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, MalformedPacket, testing::ValuesIn(malformedPackets()),
                         test_support::caseName);

// The packet is a well-formed empty bundle, which the packet entries accept. The message entries
// do not look for bundles: they read the leading "#" as the start of an address and report the
// missing "/", with a code of its own and not the one for a packet that is neither kind.
TEST(ViewMessage, RefusesABundleAsAnAddressWithoutSlash) {
  const Bytes bytes = fromHex(joined({kBundleHex, kImmediatelyHex}));
  const Result<OSCMessageView> viewed = viewMessage(bytes);
  ASSERT_FALSE(viewed.ok());
  const Error noSlash{ErrorCode::DecodedAddressWithoutSlash,
                      "OSC address at byte 0 does not begin with /"};
  EXPECT_EQ(viewed.error(), noSlash);
  const Result<OSCMessage> decoded = decodeMessage(bytes);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), noSlash);
  // A message's own faults, as for a packet.
  const Bytes shortInt = fromHex("2f 61 00 00 2c 69 00 00");
  EXPECT_EQ(viewMessage(shortInt).error().Message,
            "OSC argument i at byte 8 runs past the end of the packet");
}

TEST(BundleNesting, IsReadUpToTheBound) {
  const Bytes bytes = fromHex(nestedBundles(kMaxBundleDepth));
  const Result<OSCBundleElement> decoded = decodePacket(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
  std::size_t depth = 0;
  const OSCBundleElement* at = &decoded.value();
  // Steps down through the first element of each bundle, counting as it goes. It ends at a bundle
  // without elements, or at a null pointer if a message is met. The pointer leads into decoded,
  // which owns the whole tree. The table above refuses a packet nested one level deeper, so the
  // two tests hold the limit from both sides.
  while (const auto* bundle = std::get_if<OSCBundle>(at)) {
    ++depth;
    if (bundle->Elements.empty()) break;
    at = &bundle->Elements.front();
  }
  EXPECT_EQ(depth, kMaxBundleDepth);
}

// --- owning decode ------------------------------------------------------------------------------

TEST(DecodeMessage, GivesEachTagTheValueKindTheEncoderPairsWithItFirst) {
  // The tag text is 12 characters with its comma, so its NUL needs a fourth word and the data
  // begins at byte 20. The values sit on borders: the largest 32-bit integer, the smallest 64-bit
  // one, negative zero, a text that fills its word and a blob that needs no padding.
  const Bytes bytes = fromHex(
      "2f 6b 00 00 2c 69 68 66 64 73 62 72 54 46 4e 49 00 00 00 00 7f ff ff ff 80 00 00 00 "
      "00 00 00 00 80 00 00 00 7e 37 e4 3c 88 00 75 9c 61 62 63 64 00 00 00 00 00 00 00 04 "
      "ff 00 01 02 01 02 03 04");
  const Result<OSCMessage> decoded = decodeMessage(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
  const OSCMessage expected{"/k",
                            {{std::int32_t{2147483647}, "i"},
                             {std::int64_t{-9223372036854775807 - 1}, "h"},
                             {-0.0f, "f"},
                             {1e300, "d"},
                             {std::string{"abcd"}, "s"},
                             {Bytes{0xff, 0x00, 0x01, 0x02}, "b"},
                             {OSCColor{1, 2, 3, 4}, "r"},
                             {true, "T"},
                             {false, "F"},
                             {std::monostate{}, "N"},
                             {std::monostate{}, "I"}}};
  EXPECT_EQ(decoded.value(), expected);
  // -0 compares equal to 0: its sign is checked by its bits.
  EXPECT_TRUE(std::signbit(std::get<float>(decoded.value().Args[2].Value)));
  const Result<Bytes> again = decoded.value().ToBytes();
  ASSERT_TRUE(again.ok()) << again.error().Message;
  EXPECT_EQ(hex(again.value()), hex(bytes));
}

// Tags that other senders write are read by the views; the owning decode names them.
// The data after a blob begins past its padding, whatever the blob's size, in the view and in
// the owning decode.
TEST(DecodeMessage, ReadsTheArgumentAfterABlobOfEachPaddedSize) {
  // The size field stands at byte 8 and the data at 12, so the integer after it begins at 12 plus
  // the size rounded up to 4: at 12 for size 0, at 16 for sizes 1 to 4 and at 20 for size 5.
  // Unlike a text, a blob that fills its word gets no extra one.
  const struct {
    const char* Blob;  // the size and the padded bytes
    Bytes Data;
  } blobs[] = {
      {"00 00 00 00", {}},
      {"00 00 00 01 0a 00 00 00", {0x0a}},
      {"00 00 00 02 0a 0b 00 00", {0x0a, 0x0b}},
      {"00 00 00 03 0a 0b 0c 00", {0x0a, 0x0b, 0x0c}},
      {"00 00 00 04 0a 0b 0c 0d", {0x0a, 0x0b, 0x0c, 0x0d}},
      {"00 00 00 05 0a 0b 0c 0d 0e 00 00 00", {0x0a, 0x0b, 0x0c, 0x0d, 0x0e}},
  };
  for (const auto& blob : blobs) {
    SCOPED_TRACE(blob.Blob);
    const ExactCopy bytes{fromHex(joined({"2f 62 00 00 2c 62 69 00", blob.Blob, "00 00 00 07"}))};
    const Result<OSCMessage> decoded = decodeMessage(bytes.span());
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
    const OSCMessage expected{"/b", {{blob.Data, "b"}, {std::int32_t{7}, "i"}}};
    EXPECT_EQ(decoded.value(), expected);
    const Result<OSCMessageView> viewed = viewMessage(bytes.span());
    ASSERT_TRUE(viewed.ok()) << viewed.error().Message;
    // Steps over the blob without reading it, so the iterator must find the padded end from the
    // size field alone.
    EXPECT_EQ((*++viewed.value().begin()).int32(), 7);
  }
}

// Being well formed and being decodable are separate questions: checkPacket accepts each of these
// packets, and decodePacket refuses them because no owned value is made for the tag. Where such a
// tag stands in a packet that is also malformed, the malformed fault is reported, as the table's
// time tag with bytes left over shows.
TEST(DecodePacket, RefusesTheTagsOnlyTheViewsRead) {
  struct Case {
    const char* Hex;
    std::string Error;
  };
  const Case cases[] = {
      {"2f 61 00 00 2c 74 00 00 00 00 00 00 00 00 00 01",
       "OSC type tag t at byte 5 cannot be decoded into a value"},
      {"2f 61 00 00 2c 69 63 00 00 00 00 01 00 00 00 41",
       "OSC type tag c at byte 6 cannot be decoded into a value"},
      {"2f 61 00 00 2c 6d 00 00 01 90 3c 64",
       "OSC type tag m at byte 5 cannot be decoded into a value"},
      {"2f 61 00 00 2c 53 00 00 61 00 00 00",
       "OSC type tag S at byte 5 cannot be decoded into a value"},
      {"2f 61 00 00 2c 5b 5d 00", "OSC type tag [ at byte 5 cannot be decoded into a value"},
      // Inside a bundle, the tag's offset counts from the packet's start.
      {"23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 00 00 00 10 2f 61 00 00 2c 54 74 00 "
       "00 00 00 00 00 00 00 01",
       "OSC type tag t at byte 26 cannot be decoded into a value"},
  };
  for (const Case& c : cases) {
    const ExactCopy bytes{fromHex(c.Hex)};
    EXPECT_TRUE(checkPacket(bytes.span()).ok()) << c.Hex;
    const Result<OSCBundleElement> decoded = decodePacket(bytes.span());
    ASSERT_FALSE(decoded.ok()) << c.Hex;
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces. In this expression Error is the library's type, while c.Error is the expected text.
    EXPECT_EQ(decoded.error(), (Error{ErrorCode::TypeTagNotDecodable, c.Error}));
  }
}

TEST(DecodePacket, OutOfMemoryIsAnError) {
  const Bytes bytes = fromHex(kNestedBundleHex);
  // The same stepping as for the refusals, but on a good packet, so the failures fall while the
  // nested record is being built. Each failed round must return the error and no partly filled
  // record, and the first round without a failure must succeed.
  for (std::size_t succeeding = 0;; ++succeeding) {
    allocation_hooks::failAfter(succeeding);
    const Result<OSCBundleElement> decoded = decodePacket(bytes);
    const bool failed = allocation_hooks::failed();
    allocation_hooks::disarm();
    if (!failed) {
      EXPECT_TRUE(decoded.ok());
      break;
    }
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), (Error{ErrorCode::OutOfMemory, "out of memory"}));
  }
}

// The record a row of the encoder's tables decodes to: each value in the kind its tag gives
// back. The rows write some values in other kinds the encoder takes (any value for T, F, N
// and I; a 32-bit integer for h).
OSCArg decodedForm(const OSCArg& arg) {
  switch (arg.Type[0]) {
    case 'T':
      return {true, "T"};
    case 'F':
      return {false, "F"};
    case 'N':
    case 'I':
      return {std::monostate{}, arg.Type};
    case 'h':
      // An integer given as 32 bits with tag h is encoded in 8 bytes, so it returns as 64 bits: an
      // int32 of 5 becomes an int64 of 5. A value already held as 64 bits falls through to be
      // returned unchanged.
      if (const auto* i32 = std::get_if<std::int32_t>(&arg.Value)) {
        return {std::int64_t{*i32}, "h"};
      }
      return arg;
    default:
      return arg;
  }
}

OSCMessage decodedForm(const OSCMessage& message) {
  OSCMessage out{message.Address, {}};
  for (const OSCArg& arg : message.Args) out.Args.push_back(decodedForm(arg));
  return out;
}

// Calls itself for nested bundles and the message overload for messages, so the rewriting reaches
// every argument at any depth. Time tags and the order of the elements are kept, as both take part
// in the comparison.
OSCBundle decodedForm(const OSCBundle& bundle) {
  OSCBundle out{bundle.TimeTag, {}};
  for (const OSCBundleElement& element : bundle.Elements) {
    if (const auto* message = std::get_if<OSCMessage>(&element)) {
      out.Elements.emplace_back(decodedForm(*message));
    } else {
      out.Elements.emplace_back(decodedForm(std::get<OSCBundle>(element)));
    }
  }
  return out;
}

class EncodedMessage : public testing::TestWithParam<test_tables::MessageCase> {};

// The row's message and its decoded form may hold different kinds of value, yet both must encode
// to the row's bytes. That is why the record is compared with decodedForm while the bytes are
// compared with the row itself.
TEST_P(EncodedMessage, DecodesBackToItsMessageAndItsBytes) {
  const test_tables::MessageCase& c = GetParam();
  const ExactCopy bytes{fromHex(c.Bytes)};
  const Result<OSCMessage> decoded = decodeMessage(bytes.span());
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
  EXPECT_EQ(decoded.value(), decodedForm(c.Message));
  const Result<OSCBundleElement> packet = decodePacket(bytes.span());
  ASSERT_TRUE(packet.ok()) << packet.error().Message;
  EXPECT_EQ(std::get<OSCMessage>(packet.value()), decodedForm(c.Message));
  const Result<Bytes> again = decoded.value().ToBytes();
  ASSERT_TRUE(again.ok()) << again.error().Message;
  // Compared as text, so the rows must be written just as hex() prints them, spacing and letter
  // case included, although fromHex would accept other spellings.
  EXPECT_EQ(hex(again.value()), c.Bytes);
}

INSTANTIATE_TEST_SUITE_P(EncoderTable, EncodedMessage, testing::ValuesIn(test_tables::messages()),
                         test_support::caseName);

class EncodedBundle : public testing::TestWithParam<test_tables::BundleCase> {};

// decodePacket chooses the record kind from the bytes, so the test first asserts that it holds a
// bundle; the pointer is used right after and would be null for a message.
TEST_P(EncodedBundle, DecodesBackToItsBundleAndItsBytes) {
  const test_tables::BundleCase& c = GetParam();
  const ExactCopy bytes{fromHex(c.Bytes)};
  const Result<OSCBundleElement> decoded = decodePacket(bytes.span());
  ASSERT_TRUE(decoded.ok()) << decoded.error().Message;
  const auto* bundle = std::get_if<OSCBundle>(&decoded.value());
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(*bundle, decodedForm(c.Bundle));
  const Result<Bytes> again = bundle->ToBytes();
  ASSERT_TRUE(again.ok()) << again.error().Message;
  EXPECT_EQ(hex(again.value()), c.Bytes);
}

INSTANTIATE_TEST_SUITE_P(EncoderTable, EncodedBundle, testing::ValuesIn(test_tables::bundles()),
                         test_support::caseName);

}  // namespace
}  // namespace tessera
