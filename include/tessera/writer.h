// A writer that streams one OSC packet, a message or a bundle of messages and nested bundles,
// straight into memory the caller owns, for a program that sends a packet each period and must
// not allocate there:
//
//   std::array<std::uint8_t, 512> packet;
//   tessera::OSCWriter writer{packet};
//   writer.beginBundle(tessera::timePointToTimeTag(when))
//       .message("/note/on", 60, 0.8f)
//       .beginMessage("/cutoff").add(1200.0f).endMessage()
//       .endBundle();
//   const tessera::Result<std::span<const std::uint8_t>> bytes = writer.bytes();
//
// Arguments are typed as makeArg types them (see tessera/args.h): the C++ type picks the tag, and
// a type with no OSC meaning does not compile. An OSCArg record may be added too, checked as
// ToBytes checks it. The bytes are exactly what ToBytes gives for the same message or bundle.
//
// The writer also writes the tags that the views read beyond ToBytes's table, so that a program
// can answer or forward what it receives in kind:
//   OSCTimeTag                        t   the 64-bit NTP value
//   OSCChar{'a'}                      c   the character's byte in the low byte of 32 bits
//   OSCMidi{{port, status, d1, d2}}   m   the four bytes
//   OSCSymbol{"name"}                 S   an OSC-string, as s
//   beginArray() ... endArray()       [ ] the array's values between them; in message(), the
//                                         markers kArrayBegin and kArrayEnd
// and from a record (OSCArg), whose value kinds are those of OSCValue:
//   "t"  int64, the raw NTP value's bits       "c"  a text of one byte, or int32 0 to 255
//   "m"  a byte sequence of exactly 4 bytes    "S"  text, without NUL as for "s"
//   "[", "]"  any value, not examined
// each refused otherwise with its own code ("OSC arg had time tag type but non-int64 value",
// "… character type but non-character value", "… MIDI type but non-MIDI value", "… symbol type
// but non-string value"). These tags are the writer's alone: ToBytes, encodeInto and the owning
// decode keep their table, and refuse them as they always have.
//
// Every call is noexcept, and none allocates on the way of a packet that is written; a failure
// holds its message in a std::string, which may allocate when the failure is met (should that
// fail, the error is "out of memory"), as with encodeInto. Calls chain, and a failure is kept
// and read at the end from bytes(). The first refusal or misuse stops the writer: every later call
// does nothing, and bytes() gives that error. Running out of room does not stop it: it goes on
// checking what it is given without writing, so that a packet ToBytes would refuse gives
// ToBytes's own error (codes and messages as in tessera.h) whatever the room, and a valid one
// that does not fit gives "OSC buffer too small". Nothing is ever written outside the span;
// what lies inside it after a failure is unspecified. A message given whole to message() has
// its type tags written in place as its arguments come; one begun with beginMessage, whose
// argument count is not known yet, keeps them at the far end of the span and moves them into
// place when it ends. A bundle element's size field is filled in when the element ends.
//
// Misuse is a failure with its own code, never undefined behaviour:
//   WriterArgumentOutsideMessage  an argument while no message is open
//   WriterMessageNotEnded         a message or bundle begun, or a bundle ended, while a message
//                                 is open
//   WriterMessageNotBegun         endMessage while no message is open
//   WriterBundleNotBegun          endBundle while no bundle is open
//   WriterPacketComplete          anything begun after the outermost element has ended
//   WriterPacketIncomplete        (from bytes() only, which changes nothing) the outermost
//                                 element not yet ended, or nothing written
//   WriterArrayNotBegun           endArray while no array of the open message is open
//   WriterArrayNotEnded           endMessage while an array is open
// Arrays nest without a bound of their own; each one counts as two arguments (its tags).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "tessera/args.h"
#include "tessera/export.h"
#include "tessera/osc.h"
#include "tessera/result.h"
#include "tessera/tessera.h"

namespace tessera {

// A character argument, tag c.
struct OSCChar {
  char Value = 0;
};

// A MIDI message argument, tag m: port id, status byte, data 1, data 2.
struct OSCMidi {
  std::array<std::uint8_t, 4> Bytes{};
};

// A symbol argument, tag S: written as a text is, for receivers that tell names from texts.
struct OSCSymbol {
  std::string_view Text;
};

// The markers that open and close an array among the values given to OSCWriter::message.
struct OSCArrayBegin {};
struct OSCArrayEnd {};
inline constexpr OSCArrayBegin kArrayBegin{};
inline constexpr OSCArrayEnd kArrayEnd{};

class TESSERA_API OSCWriter {
 public:
  explicit OSCWriter(std::span<std::uint8_t> out) noexcept
      : begin_(out.data()), room_(out.size()) {}

  // The "#bundle" string and the time tag; the elements follow until endBundle. A bundle
  // inside another must not be tagged earlier than it ("OSC bundle time tag is earlier than its
  // enclosing bundle's"), and bundles nest at most kMaxBundleDepth deep, the outermost counted
  // as 1 ("OSC bundle nested deeper than 32 bundles").
  OSCWriter& beginBundle(OSCTimeTag tag = kImmediately) noexcept;
  // Fills in the bundle's size field when it is an element ("OSC bundle element too large"
  // beyond 2,147,483,647 bytes).
  OSCWriter& endBundle() noexcept;

  // The address, checked as ToBytes checks it; the arguments follow until endMessage.
  OSCWriter& beginMessage(std::string_view address) noexcept;
  // One argument of the open message; its type picks the tag.
  template <typename T>
  OSCWriter& add(const T& value) noexcept;
  // One argument as a record: its Type and Value checked as ToBytes checks them, and the tags
  // beyond ToBytes's table as above.
  OSCWriter& add(const OSCArg& arg) noexcept;
  // The arguments of the tags beyond ToBytes's table.
  OSCWriter& add(OSCTimeTag tag) noexcept;
  OSCWriter& add(OSCChar character) noexcept;
  OSCWriter& add(OSCMidi midi) noexcept;
  OSCWriter& add(OSCSymbol symbol) noexcept;
  OSCWriter& add(OSCArrayBegin) noexcept { return beginArray(); }
  OSCWriter& add(OSCArrayEnd) noexcept { return endArray(); }
  // An array of the open message: its tags "[" and "]", its values added between them.
  OSCWriter& beginArray() noexcept;
  OSCWriter& endArray() noexcept;
  OSCWriter& endMessage() noexcept {
    // The plain end of a message given whole, which is all the writer does per message when
    // nothing goes wrong; the rest in the library.
    if (stopped() || !inMessage_ || arrays_ != 0 || tagsAt_ == kNoField || overflowed_ ||
        (messageField_ != kNoField && total_ - messageField_ - 4 > kMaxBlobSize)) {
      return closeMessage();
    }
    inMessage_ = false;
    argCount_ = 0;
    tagsAt_ = kNoField;
    if (messageField_ == kNoField) {
      complete_ = true;
    } else {
      store(begin_ + messageField_, total_ - messageField_ - 4, 4);
    }
    return *this;
  }

  // A whole message: beginMessage, add for each value in order, endMessage.
  template <typename... Values>
  OSCWriter& message(std::string_view address, const Values&... values) noexcept {
    openMessage(address, sizeof...(Values));
    (add(values), ...);
    return endMessage();
  }

  // The packet's bytes, at the start of the span, once the outermost element has ended; or the
  // writer's failure. Like encodeInto, a failure's Error holds its message in a std::string,
  // which may allocate; should that fail, the error is "out of memory".
  Result<std::span<const std::uint8_t>> bytes() const noexcept {
    if (!stopped() && complete_ && !overflowed_) {
      return std::span<const std::uint8_t>{begin_, total_};
    }
    return failure();
  }

 private:
  // An element's size field, or none for the outermost element.
  static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

  // Plain words, so that the table is left uninitialized until used: a writer is made often.
  struct OpenBundle {
    std::size_t Field;
    std::uint64_t Tag;
  };

  bool stopped() const noexcept { return failure_.Code != ErrorCode{}; }
  // endMessage and bytes() beyond their inline paths.
  OSCWriter& closeMessage() noexcept;
  Result<std::span<const std::uint8_t>> failure() const noexcept;

  // The arguments' paths inline in the caller, so that an argument costs no call while nothing
  // goes wrong. quickArgument gives the place of an argument of `size` bytes under `tag`, its
  // tag written and it counted as takeArgument does, when the writer has not stopped, a message
  // is open, all so far has fitted and this fits; else null, having changed nothing, and the
  // library's path does it all with every check and error.
  std::uint8_t* quickArgument(std::size_t size, char tag) noexcept {
    const bool farTag = tagsAt_ == kNoField;
    if (stopped() || !inMessage_ || overflowed_ ||
        room_ - total_ - farTags() < size + (farTag ? 1 : 0)) {
      return nullptr;
    }
    const std::size_t at = total_;
    total_ += size;
    ++argCount_;
    begin_[farTag ? room_ - argCount_ : tagsAt_ + argCount_ - 1] = static_cast<std::uint8_t>(tag);
    return begin_ + at;
  }
  // `byteCount` bytes of `value`, big-endian.
  static void store(std::uint8_t* at, std::uint64_t value, int byteCount) noexcept {
    for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) {
      *at++ = static_cast<std::uint8_t>(value >> shift);
    }
  }
  template <int Size, char Tag>
  OSCWriter& quickNumber(std::uint64_t bits) noexcept;
  OSCWriter& quickText(std::string_view text) noexcept;
  OSCWriter& quickBlob(std::span<const std::uint8_t> data) noexcept;
  static constexpr std::size_t kQuickBlobSize = 64;
  OSCWriter& quickNoData(char tag) noexcept;
  OSCWriter& stop(ErrorCode code) noexcept;
  OSCWriter& stop(Error error) noexcept;
  // beginMessage, with the number of arguments to come when it is known (else kNoField).
  OSCWriter& openMessage(std::string_view address, std::size_t argumentCount) noexcept;
  // The checks before an element begins; gives whether it may.
  bool mayBegin() noexcept;
  // The checks before an argument; gives whether it may be added.
  bool mayAdd() noexcept;
  // An argument of `size` bytes under `tag`, its bytes written by put(position) where it fits.
  template <typename Put>
  OSCWriter& addPiece(std::size_t size, char tag, Put put) noexcept;
  // Where the next `size` bytes go, counted in any case; null once anything has not fit.
  std::uint8_t* take(std::size_t size) noexcept;
  // The same for an argument's data and its tag: in its place when the message's argument count
  // was known, else kept at the far end of the span.
  std::uint8_t* takeArgument(std::size_t size, char tag) noexcept;
  // The room for the next argument's data, its tag's place left aside.
  std::size_t argumentRoom() const noexcept;
  // The tags kept at the far end of the span.
  std::size_t farTags() const noexcept { return tagsAt_ == kNoField ? argCount_ : 0; }
  // Reserves an element's size field inside a bundle; gives its offset, or kNoField.
  std::size_t beginElement() noexcept;
  void endElement(std::size_t field) noexcept;
  // Moves the open message's tags from the far end into their place after the address.
  void placeTags(std::size_t tagTextSize) noexcept;

  OSCWriter& addInt32(std::int32_t value) noexcept;
  OSCWriter& addInt64(std::int64_t value) noexcept;
  OSCWriter& addFloat32(float value) noexcept;
  OSCWriter& addFloat64(double value) noexcept;
  OSCWriter& addText(std::string_view text, char tag) noexcept;
  // A record of a tag beyond ToBytes's table, its value's kind checked.
  OSCWriter& addBeyondTable(const OSCArg& arg) noexcept;
  OSCWriter& addBlob(std::span<const std::uint8_t> data) noexcept;
  OSCWriter& addColor(OSCColor color) noexcept;
  OSCWriter& addNoData(char tag) noexcept;

  std::uint8_t* begin_;
  std::size_t room_;
  std::size_t total_ = 0;    // bytes of the packet so far, also those that did not fit
  bool overflowed_ = false;  // something did not fit: nothing more is written
  bool complete_ = false;    // the outermost element has ended
  bool inMessage_ = false;
  std::size_t messageField_ = kNoField;
  std::size_t argsStart_ = 0;      // where the open message's argument data begins
  std::size_t argCount_ = 0;       // its arguments so far
  std::size_t tagsAt_ = kNoField;  // where its tags go in place, or kNoField for the far end
  std::size_t arrays_ = 0;         // arrays open in the open message
  std::size_t depth_ = 0;          // bundles open
  OpenBundle open_[kMaxBundleDepth];
  Error failure_;  // Code 0 while the writer has not stopped
};

template <int Size, char Tag>
OSCWriter& OSCWriter::quickNumber(std::uint64_t bits) noexcept {
  if (std::uint8_t* at = quickArgument(Size, Tag)) {
    store(at, bits, Size);
    return *this;
  }
  if constexpr (Tag == 'i') {
    return addInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
  } else if constexpr (Tag == 'f') {
    return addFloat32(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  } else if constexpr (Tag == 'h') {
    return addInt64(static_cast<std::int64_t>(bits));
  } else {
    return addFloat64(std::bit_cast<double>(bits));
  }
}

inline OSCWriter& OSCWriter::quickText(std::string_view text) noexcept {
  if (detail::holdsNul(text)) return addText(text, 's');
  const std::size_t size = detail::oscStringSize(text.size());
  std::uint8_t* const at = quickArgument(size, 's');
  if (at == nullptr) return addText(text, 's');
  std::memset(at + size - 4, 0, 4);
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  return *this;
}

inline OSCWriter& OSCWriter::quickBlob(std::span<const std::uint8_t> data) noexcept {
  // A long blob's copy costs more than the call, and inline the compiler may copy a blob of known
  // size in a slower way than the library's memcpy does.
  if (data.size() > kQuickBlobSize) return addBlob(data);
  const std::size_t padded = data.size() + oscPadding(data.size());
  std::uint8_t* const at = quickArgument(4 + padded, 'b');
  if (at == nullptr) return addBlob(data);
  store(at, data.size(), 4);
  if (!data.empty()) {
    std::memset(at + padded, 0, 4);
    std::memcpy(at + 4, data.data(), data.size());
  }
  return *this;
}

inline OSCWriter& OSCWriter::quickNoData(char tag) noexcept {
  if (quickArgument(0, tag) == nullptr) return addNoData(tag);
  return *this;
}

template <typename T>
OSCWriter& OSCWriter::add(const T& value) noexcept {
  constexpr detail::ArgKind kind = detail::requireArgKind<T>();
  if constexpr (kind == detail::ArgKind::Int32) {
    return quickNumber<4, 'i'>(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
  } else if constexpr (kind == detail::ArgKind::Int64) {
    return quickNumber<8, 'h'>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
  } else if constexpr (kind == detail::ArgKind::Float32) {
    return quickNumber<4, 'f'>(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
  } else if constexpr (kind == detail::ArgKind::Float64) {
    return quickNumber<8, 'd'>(std::bit_cast<std::uint64_t>(static_cast<double>(value)));
  } else if constexpr (kind == detail::ArgKind::Text) {
    return quickText(std::string_view(value));
  } else if constexpr (kind == detail::ArgKind::Blob) {
    return quickBlob(std::span<const std::uint8_t>(value));
  } else if constexpr (kind == detail::ArgKind::Color) {
    return addColor(value);
  } else if constexpr (kind == detail::ArgKind::Boolean) {
    return quickNoData(value ? 'T' : 'F');
  } else if constexpr (kind == detail::ArgKind::Nil) {
    return quickNoData('N');
  } else if constexpr (kind == detail::ArgKind::Infinitum) {
    return quickNoData('I');
  } else {
    return *this;  // not reached: requireArgKind has refused the type
  }
}

}  // namespace tessera
