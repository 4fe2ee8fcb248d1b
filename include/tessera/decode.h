// tessera's OSC decoder: views over received bytes, and decoding into the message model.
//
// A view is a few pointers into the caller's bytes, which must outlive it. viewPacket and
// viewMessage check the whole packet before they give a view; after that, reading a view never
// fails and never reads outside the bytes given. Making a view, walking it and reading every value
// allocate nothing and throw nothing, so a receiving thread can do all of it in real time. The
// work is linear in the packet's size, and the only recursion is into nested bundles, at most
// kMaxBundleDepth deep.
//
// One datagram in, its address and every integer out:
//
//   tessera::Result<tessera::OSCPacketView> packet = tessera::viewPacket(datagram);
//   if (!packet) return report(packet.error().Message);
//   if (packet.value().isMessage()) {
//     const tessera::OSCMessageView& message = packet.value().message();
//     for (const tessera::OSCArgView arg : message) {
//       if (arg.tag() == 'i') use(message.address(), arg.int32());
//     }
//   }
//
// What is accepted is exactly what the encoder writes, so decodeMessage(x).value().ToBytes() and
// decodePacket(x) re-encoded give back x, with one exception made for older senders: a message
// that ends right after its address, with no type-tag text at all, is read as a message without
// arguments (and re-encodes with the type-tag text ","). In detail, every part a multiple of 4
// bytes, every number big-endian:
//   message   the address, an OSC-string beginning with "/"; then, unless the packet ends there,
//             the type-tag text, an OSC-string beginning with ","; then each argument's data
//   OSC-string  the text bytes (no NUL among them), one NUL, then NULs up to a multiple of 4
//   bundle    the 8 bytes "#bundle" and NUL, an 8-byte time tag, then elements up to its end,
//             each a 4-byte size (positive, a multiple of 4, within the bundle) and that many
//             bytes holding one message or bundle. A nested bundle's time tag is not earlier than
//             its enclosing bundle's, unless that one is kImmediately (the encoder's comparison).
//   no bytes left over after the last argument of a message or the last element of a bundle.
//
// Tags and their data; the views read all of them, decodeMessage and decodePacket the first
// group only (the encoder's), each into the value kind the encoder pairs with it first:
//   i  int32, 4 bytes          -> std::int32_t
//   h  int64, 8 bytes          -> std::int64_t
//   f  float32, 4 bytes        -> float
//   d  float64, 8 bytes        -> double
//   s  OSC-string              -> std::string
//   b  size (0 to 2,147,483,647), the bytes, NULs up to a multiple of 4   -> Bytes
//   r  colour r, g, b, a       -> OSCColor
//   T, F  no data              -> bool true, false
//   N, I  no data (nil, infinitum)   -> none (std::monostate)
// and what other senders write, read by the views alone:
//   t  time tag, 8 bytes;  c  character, 4 bytes (the character in the last);
//   m  MIDI message, 4 bytes (port, status, data 1, data 2);  S  symbol, an OSC-string;
//   [ and ]  the start and the end of an array, no data; arrays nest and must balance.
// The owning decode stays with the encoder's table on purpose, so that whatever it gives,
// ToBytes writes back byte for byte. A program that must keep t c m S [ ] (to answer a sender in
// kind, or to forward what it received) reads them with the views and writes them with
// OSCWriter (tessera/writer.h), which writes every tag the views read.
//
// Failures: each error names the byte offset, counted from the start of the bytes given, where
// the packet goes wrong (below, N and M stand for numbers, x for the tag as written):
//   "OSC packet is empty"
//   "OSC packet of N bytes is not a multiple of 4 bytes long"
//   "OSC packet at byte N is neither a message nor a bundle"  (begins with neither / nor #bundle;
//       viewMessage and decodeMessage say "OSC address at byte N does not begin with /")
//   "OSC string at byte N has no terminating NUL"
//   "OSC padding at byte N is not zero"
//   "OSC type tags at byte N do not begin with ,"
//   "OSC type tag x at byte N is not supported"  (no reader knows its data's size)
//   "OSC type tag x at byte N cannot be decoded into a value"  (owning decode only: t c m S [ ])
//   "OSC array closed at byte N was not opened"
//   "OSC array is not closed where the type tags end at byte N"
//   "OSC argument x at byte N runs past the end of the packet"
//   "OSC blob at byte N has a negative size"
//   "OSC blob at byte N of M bytes runs past the end of the packet"
//   "OSC message has N bytes left over at byte M"
//   "OSC bundle at byte N ends before its time tag"
//   "OSC bundle element at byte N has size M, not a positive multiple of 4"
//   "OSC bundle element at byte N of M bytes runs past the end of its bundle"
//   "OSC bundle time tag at byte N is earlier than its enclosing bundle's"
//   "OSC bundle at byte N is nested deeper than kMaxBundleDepth bundles" (the number written out)
//   "out of memory"  (an error message, or an owning decode's values, could not be allocated)
//
// Which fault is reported when a packet has several: the first met in one pass from the first
// byte on. The packet's size comes first (empty, not a multiple of 4), then each part in order.
// A message's tags are checked one by one as their data is read, so the fault of an earlier
// argument's data ("OSC argument i at byte 8 runs past the end of the packet") comes before a
// later tag that no reader knows; an array left open is reported once every tag's data is read,
// before bytes left over. An s or S with no bytes left for it is "OSC string at byte N has no
// terminating NUL", as a text without its NUL is. decodeMessage and decodePacket refuse t c m S
// [ ] only once the whole packet has passed the views' check, so any fault the views find comes
// first. A tag is written as itself from '!' to '~', and as \xhh otherwise (a space as \x20).
//
// Misuse: asking an argument view for a kind its tag does not hold (int32() of an "f"), or a
// packet view for the side it is not, is a programming error, never a property of the bytes:
// it ends the program with a one-line message on standard error, in every build. Test tag() or
// isMessage() first.
//
// The readers are inline: once the packet is checked, reading a value is a load and a tag test,
// and walking the arguments touches each byte of a text once more to find its end.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "tessera/export.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

class OSCPacketView;

namespace detail {

struct PacketViews;  // decode.cpp
// viewPacket without the error: none for a refused packet, with nothing allocated (receiver.cpp).
std::optional<OSCPacketView> viewPacketQuietly(std::span<const std::uint8_t> bytes);

inline std::uint32_t loadBig32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
         std::uint32_t{at[3]};
}

inline std::uint64_t loadBig64(const std::uint8_t* at) {
  return std::uint64_t{loadBig32(at)} << 32 | loadBig32(at + 4);
}

constexpr std::size_t padded4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// What follows each tag in the data: for a tag with data of a fixed size, that size (0, 4 or 8);
// otherwise one of the codes below. The check and the argument walk read this one table.
inline constexpr std::uint8_t kTextData = 16;    // s S: an OSC-string
inline constexpr std::uint8_t kBlobData = 17;    // b: a size, the bytes, padding
inline constexpr std::uint8_t kArrayOpen = 18;   // [
inline constexpr std::uint8_t kArrayClose = 19;  // ]
inline constexpr std::uint8_t kUnknownTag = 255;

constexpr std::array<std::uint8_t, 256> argDataTable() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t& entry : table) entry = kUnknownTag;
  for (const char tag : {'T', 'F', 'N', 'I'}) table[static_cast<std::uint8_t>(tag)] = 0;
  for (const char tag : {'i', 'f', 'r', 'c', 'm'}) table[static_cast<std::uint8_t>(tag)] = 4;
  for (const char tag : {'h', 'd', 't'}) table[static_cast<std::uint8_t>(tag)] = 8;
  for (const char tag : {'s', 'S'}) table[static_cast<std::uint8_t>(tag)] = kTextData;
  table[static_cast<std::uint8_t>('b')] = kBlobData;
  table[static_cast<std::uint8_t>('[')] = kArrayOpen;
  table[static_cast<std::uint8_t>(']')] = kArrayClose;
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kArgData = argDataTable();

inline std::uint8_t argData(char tag) { return kArgData[static_cast<std::uint8_t>(tag)]; }

// Four or eight bytes as one number in memory order, the first byte in the lowest 8 bits, on
// every target (one load where the target is little-endian), so that the lowest marked byte
// below is the first in memory.
template <typename Word>
inline Word loadLittle(const std::uint8_t* at) {
  Word word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, sizeof word);
  } else {
    for (std::size_t i = sizeof word; i-- != 0;) word = static_cast<Word>(word << 8 | at[i]);
  }
  return word;
}

inline std::uint32_t loadLittle32(const std::uint8_t* at) { return loadLittle<std::uint32_t>(at); }
inline std::uint64_t loadLittle64(const std::uint8_t* at) { return loadLittle<std::uint64_t>(at); }

// 0x80 in the first zero byte of a word loaded by loadLittle and 0 in every byte before it. A
// byte after the first zero byte may be marked too (the borrow runs on), so only the lowest mark
// is exact: enough to find where a text ends.
template <typename Word>
constexpr Word zeroMarks(Word word) {
  constexpr Word ones = static_cast<Word>(0x0101'0101'0101'0101u);
  return static_cast<Word>((word - ones) & ~word & (ones << 7));
}

// The place in its word of the first zero byte, given its marks (not 0).
template <typename Word>
constexpr std::size_t firstZeroByte(Word marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) >> 3;
}

// The text length of an OSC-string already checked, which begins at `at`: it ends with the first
// 4-byte word whose last byte is zero (the NUL or padding), where the first zero byte is the NUL.
// The step from word to word tests one byte.
inline std::size_t checkedTextLength(const std::uint8_t* at) {
  const std::uint8_t* word = at;
  while (word[3] != 0) word += 4;
  return static_cast<std::size_t>(word - at) + firstZeroByte(zeroMarks(loadLittle32(word)));
}

}  // namespace detail

// End the program on a reader's misuse; out of line and cold, so the readers stay small. The
// readers below call them from the caller's code, hence their mark; they are no calls of their own.
[[noreturn, gnu::cold]] TESSERA_API void argViewMisuse(const char* accessor, char tag);
[[noreturn, gnu::cold]] TESSERA_API void packetViewMisuse(const char* what);

// One argument of a message view: its tag and its data in the packet.
class OSCArgView {
 public:
  char tag() const { return tag_; }

  std::int32_t int32() const {  // i
    if (tag_ != 'i') [[unlikely]]
      argViewMisuse("int32()", tag_);
    return static_cast<std::int32_t>(detail::loadBig32(data_));
  }
  std::int64_t int64() const {  // h
    if (tag_ != 'h') [[unlikely]]
      argViewMisuse("int64()", tag_);
    return static_cast<std::int64_t>(detail::loadBig64(data_));
  }
  float float32() const {  // f
    if (tag_ != 'f') [[unlikely]]
      argViewMisuse("float32()", tag_);
    return std::bit_cast<float>(detail::loadBig32(data_));
  }
  double float64() const {  // d
    if (tag_ != 'd') [[unlikely]]
      argViewMisuse("float64()", tag_);
    return std::bit_cast<double>(detail::loadBig64(data_));
  }
  // s and S, without the NUL and padding.
  std::string_view text() const {
    if (tag_ != 's' && tag_ != 'S') [[unlikely]]
      argViewMisuse("text()", tag_);
    return {reinterpret_cast<const char*>(data_), length_};
  }
  // b, without the size and padding.
  std::span<const std::uint8_t> blob() const {
    if (tag_ != 'b') [[unlikely]]
      argViewMisuse("blob()", tag_);
    return {data_ + 4, length_};
  }
  OSCColor color() const {  // r
    if (tag_ != 'r') [[unlikely]]
      argViewMisuse("color()", tag_);
    return {data_[0], data_[1], data_[2], data_[3]};
  }
  // T (true) and F (false).
  bool boolean() const {
    if (tag_ != 'T' && tag_ != 'F') [[unlikely]]
      argViewMisuse("boolean()", tag_);
    return tag_ == 'T';
  }
  OSCTimeTag timeTag() const {  // t
    if (tag_ != 't') [[unlikely]]
      argViewMisuse("timeTag()", tag_);
    return OSCTimeTag{detail::loadBig64(data_)};
  }
  char character() const {  // c
    if (tag_ != 'c') [[unlikely]]
      argViewMisuse("character()", tag_);
    return static_cast<char>(data_[3]);
  }
  std::array<std::uint8_t, 4> midi() const {  // m
    if (tag_ != 'm') [[unlikely]]
      argViewMisuse("midi()", tag_);
    return {data_[0], data_[1], data_[2], data_[3]};
  }

 private:
  friend class OSCArgIterator;
  OSCArgView(char tag, const std::uint8_t* data, std::size_t length)
      : tag_(tag), data_(data), length_(length) {}

  char tag_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;  // of a text or blob
};

// Walks the arguments of a message view in order; each array bracket is an argument of its own,
// tagged '[' or ']', without data. Past the last argument it reads no byte, and its argument is
// tagged 0, a tag that holds no kind.
class OSCArgIterator {
 public:
  using value_type = OSCArgView;
  using difference_type = std::ptrdiff_t;

  OSCArgIterator() = default;

  OSCArgView operator*() const { return OSCArgView{current_, data_, length_}; }
  OSCArgIterator& operator++() {
    data_ += step_;
    ++tag_;
    land();
    return *this;
  }
  OSCArgIterator operator++(int) {
    OSCArgIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const OSCArgIterator& other) const { return tag_ == other.tag_; }

 private:
  friend class OSCMessageView;
  OSCArgIterator(const char* tag, const char* tagsEnd, const std::uint8_t* data)
      : tag_(tag), tagsEnd_(tagsEnd), data_(data) {
    land();
  }

  // Reads the current argument's length where it has one, and the size of its data; the packet
  // was checked, so the NUL and the blob lie inside it.
  void land() {
    if (tag_ == tagsEnd_) {
      current_ = 0;
      return;
    }
    current_ = *tag_;
    const std::uint8_t data = detail::argData(current_);
    if (data <= 8) {
      step_ = data;
    } else if (data == detail::kTextData) {
      length_ = detail::checkedTextLength(data_);
      step_ = (length_ | 3) + 1;
    } else if (data == detail::kBlobData) {
      length_ = detail::loadBig32(data_);
      step_ = 4 + detail::padded4(length_);
    } else {
      step_ = 0;
    }
  }

  const char* tag_ = nullptr;
  const char* tagsEnd_ = nullptr;
  const std::uint8_t* data_ = nullptr;  // the current argument's data
  std::size_t length_ = 0;              // of the current text or blob
  std::size_t step_ = 0;                // the size of the current argument's data
  char current_ = 0;                    // the current tag; 0 past the last
};

// A checked message: its address, its tags and its arguments, all over the caller's bytes.
class OSCMessageView {
 public:
  std::string_view address() const {
    return {reinterpret_cast<const char*>(begin_), addressLength_};
  }
  // The tags without the leading ","; empty for a message without arguments.
  std::string_view typeTags() const { return {tags_, tagCount_}; }
  // The number of arguments, array brackets included.
  std::size_t size() const { return tagCount_; }
  OSCArgIterator begin() const { return {tags_, tags_ + tagCount_, data_}; }
  OSCArgIterator end() const {
    OSCArgIterator end;
    end.tag_ = tags_ + tagCount_;
    return end;
  }
  // The message's bytes, as given.
  std::span<const std::uint8_t> bytes() const {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }

 private:
  friend Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes);
  friend struct detail::PacketViews;
  friend class OSCPacketView;
  friend class OSCElementIterator;
  OSCMessageView() = default;
  OSCMessageView(const std::uint8_t* begin, const std::uint8_t* end, std::size_t addressLength,
                 const char* tags, std::size_t tagCount, const std::uint8_t* data)
      : begin_(begin),
        end_(end),
        addressLength_(addressLength),
        tags_(tags),
        tagCount_(tagCount),
        data_(data) {}

  // The parts of a message already checked, in [begin, end).
  static OSCMessageView ofChecked(const std::uint8_t* begin, const std::uint8_t* end) {
    const std::size_t addressLength = detail::checkedTextLength(begin);
    const std::uint8_t* const tagText = begin + (addressLength | 3) + 1;
    if (tagText == end)
      return {begin, end, addressLength, reinterpret_cast<const char*>(end), 0, end};
    const std::size_t tagTextLength = detail::checkedTextLength(tagText);
    return {begin,
            end,
            addressLength,
            reinterpret_cast<const char*>(tagText) + 1,
            tagTextLength - 1,
            tagText + (tagTextLength | 3) + 1};
  }

  const std::uint8_t* begin_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t addressLength_ = 0;
  const char* tags_ = nullptr;  // after the ","
  std::size_t tagCount_ = 0;
  const std::uint8_t* data_ = nullptr;  // the first argument's; nullptr in a bundle's packet view
};

// Walks the elements of a bundle view in order.
class OSCElementIterator {
 public:
  using value_type = OSCPacketView;
  using difference_type = std::ptrdiff_t;

  OSCElementIterator() = default;

  inline OSCPacketView operator*() const;
  OSCElementIterator& operator++() {
    at_ += 4 + std::size_t{detail::loadBig32(at_)};
    return *this;
  }
  OSCElementIterator operator++(int) {
    OSCElementIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const OSCElementIterator& other) const { return at_ == other.at_; }

 private:
  friend class OSCBundleView;
  explicit OSCElementIterator(const std::uint8_t* at) : at_(at) {}

  const std::uint8_t* at_ = nullptr;  // the element's size field
};

// A checked bundle: its time tag and its elements.
class OSCBundleView {
 public:
  OSCTimeTag timeTag() const { return OSCTimeTag{detail::loadBig64(bytes_.data() + 8)}; }
  // The elements begin after "#bundle", its NUL and the time tag.
  OSCElementIterator begin() const { return OSCElementIterator{bytes_.data() + 16}; }
  OSCElementIterator end() const { return OSCElementIterator{bytes_.data() + bytes_.size()}; }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend class OSCPacketView;
  explicit OSCBundleView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes_;
};

// A checked packet, or an element of a bundle: one message or one bundle.
class OSCPacketView {
 public:
  bool isMessage() const { return message_.data_ != nullptr; }
  bool isBundle() const { return message_.data_ == nullptr; }
  // By reference: a copy of the view, made right after viewPacket wrote it, waits on the stores
  // that wrote it; bind it by reference too.
  const OSCMessageView& message() const {
    if (isBundle()) [[unlikely]]
      packetViewMisuse("message() of an OSC packet view that holds a bundle");
    return message_;
  }
  OSCBundleView bundle() const {
    if (isMessage()) [[unlikely]]
      packetViewMisuse("bundle() of an OSC packet view that holds a message");
    return OSCBundleView{message_.bytes()};
  }
  std::span<const std::uint8_t> bytes() const { return message_.bytes(); }

 private:
  friend struct detail::PacketViews;
  friend Result<OSCBundleElement> decodePacket(std::span<const std::uint8_t> bytes);
  friend class OSCElementIterator;
  // A message, its parts found.
  explicit OSCPacketView(const OSCMessageView& message) : message_(message) {}
  // A bundle: only its bytes are kept, and no argument data marks it as one.
  static OSCPacketView ofBundle(const std::uint8_t* begin, const std::uint8_t* end) {
    OSCMessageView bytesAlone;
    bytesAlone.begin_ = begin;
    bytesAlone.end_ = end;
    return OSCPacketView{bytesAlone};
  }

  OSCMessageView message_;  // of a bundle, its bytes alone
};

OSCPacketView OSCElementIterator::operator*() const {
  const std::uint8_t* const begin = at_ + 4;
  const std::uint8_t* const end = begin + detail::loadBig32(at_);
  if (*begin == '#') return OSCPacketView::ofBundle(begin, end);
  return OSCPacketView{OSCMessageView::ofChecked(begin, end)};
}

// The view of one message or bundle, once all of `bytes` is checked; or the first fault found.
TESSERA_API Result<OSCPacketView> viewPacket(std::span<const std::uint8_t> bytes);

// The view of one message, which `bytes` must hold; or the first fault found.
TESSERA_API Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes);

// Whether `bytes` are exactly one valid OSC message or bundle: what viewPacket checks, alone.
TESSERA_API Status checkPacket(std::span<const std::uint8_t> bytes);

// The message or bundle that `bytes` hold, in the encoder's value kinds; or the first fault.
TESSERA_API Result<OSCBundleElement> decodePacket(std::span<const std::uint8_t> bytes);

// The message that `bytes` hold; or the first fault.
TESSERA_API Result<OSCMessage> decodeMessage(std::span<const std::uint8_t> bytes);

}  // namespace tessera
