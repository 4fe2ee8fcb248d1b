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
//     const tessera::OSCMessageView message = packet.value().message();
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
// Misuse: asking an argument view for a kind its tag does not hold (int32() of an "f"), or a
// packet view for the side it is not, is a programming error, never a property of the bytes:
// it ends the program with a one-line message on standard error, in every build. Test tag() or
// isMessage() first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

// One argument of a message view: its tag and its data in the packet.
class OSCArgView {
 public:
  char tag() const { return tag_; }

  std::int32_t int32() const;                  // i
  std::int64_t int64() const;                  // h
  float float32() const;                       // f
  double float64() const;                      // d
  std::string_view text() const;               // s and S, without the NUL and padding
  std::span<const std::uint8_t> blob() const;  // b, without the size and padding
  OSCColor color() const;                      // r
  bool boolean() const;                        // T (true) and F (false)
  OSCTimeTag timeTag() const;                  // t
  char character() const;                      // c
  std::array<std::uint8_t, 4> midi() const;    // m

 private:
  friend class OSCArgIterator;
  OSCArgView(char tag, const std::uint8_t* data, std::size_t length)
      : tag_(tag), data_(data), length_(length) {}

  char tag_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;  // of a text or blob
};

// Walks the arguments of a message view in order; each array bracket is an argument of its own,
// tagged '[' or ']', without data.
class OSCArgIterator {
 public:
  using value_type = OSCArgView;
  using difference_type = std::ptrdiff_t;

  OSCArgIterator() = default;

  OSCArgView operator*() const { return current_; }
  OSCArgIterator& operator++();
  OSCArgIterator operator++(int) {
    OSCArgIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const OSCArgIterator& other) const { return tag_ == other.tag_; }

 private:
  friend class OSCMessageView;
  OSCArgIterator(const char* tag, const char* tagsEnd, const std::uint8_t* data,
                 const std::uint8_t* end);
  void land();

  const char* tag_ = nullptr;
  const char* tagsEnd_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  OSCArgView current_{0, nullptr, 0};
};

// A checked message: its address, its tags and its arguments, all over the caller's bytes.
class OSCMessageView {
 public:
  std::string_view address() const { return address_; }
  // The tags without the leading ","; empty for a message without arguments.
  std::string_view typeTags() const { return tags_; }
  // The number of arguments, array brackets included.
  std::size_t size() const { return tags_.size(); }
  OSCArgIterator begin() const;
  OSCArgIterator end() const;
  // The message's bytes, as given.
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes);
  friend class OSCPacketView;
  OSCMessageView(std::span<const std::uint8_t> bytes, std::string_view address,
                 std::string_view tags, const std::uint8_t* data)
      : bytes_(bytes), address_(address), tags_(tags), data_(data) {}

  std::span<const std::uint8_t> bytes_;
  std::string_view address_;
  std::string_view tags_;
  const std::uint8_t* data_ = nullptr;
};

class OSCPacketView;

// Walks the elements of a bundle view in order.
class OSCElementIterator {
 public:
  using value_type = OSCPacketView;
  using difference_type = std::ptrdiff_t;

  OSCElementIterator() = default;

  OSCPacketView operator*() const;
  OSCElementIterator& operator++();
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
  OSCTimeTag timeTag() const;
  OSCElementIterator begin() const;
  OSCElementIterator end() const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend class OSCPacketView;
  explicit OSCBundleView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes_;
};

// A checked packet, or an element of a bundle: one message or one bundle.
class OSCPacketView {
 public:
  bool isMessage() const { return !isBundle_; }
  bool isBundle() const { return isBundle_; }
  OSCMessageView message() const;
  OSCBundleView bundle() const;
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  friend Result<OSCPacketView> viewPacket(std::span<const std::uint8_t> bytes);
  friend class OSCElementIterator;
  OSCPacketView(std::span<const std::uint8_t> bytes, bool isBundle)
      : bytes_(bytes), isBundle_(isBundle) {}

  std::span<const std::uint8_t> bytes_;
  bool isBundle_ = false;
};

// The view of one message or bundle, once all of `bytes` is checked; or the first fault found.
Result<OSCPacketView> viewPacket(std::span<const std::uint8_t> bytes);

// The view of one message, which `bytes` must hold; or the first fault found.
Result<OSCMessageView> viewMessage(std::span<const std::uint8_t> bytes);

// Whether `bytes` are exactly one valid OSC message or bundle: what viewPacket checks, alone.
Status checkPacket(std::span<const std::uint8_t> bytes);

// The message or bundle that `bytes` hold, in the encoder's value kinds; or the first fault.
Result<OSCBundleElement> decodePacket(std::span<const std::uint8_t> bytes);

// The message that `bytes` hold; or the first fault.
Result<OSCMessage> decodeMessage(std::span<const std::uint8_t> bytes);

}  // namespace tessera
