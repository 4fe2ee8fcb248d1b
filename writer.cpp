/*
 * Builds one OSC packet, a message or nested bundles, in a fixed block of memory through chained
 * calls. Data grows from the front at total_; when a message's argument count is not known
 * beforehand, its tags are stored backwards from the far end, and closeMessage moves them between
 * address and data. Misuse or a refused value stops the writer, and later calls leave it as it is.
 * Running out of room only sets overflowed_: checking and counting go on without writing. Begin
 * and end calls must pair up, and the packet is complete once its outermost element ends.
 */
#include "tessera/writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <variant>

#include "encoding.h"
#include "errors.h"
#include "nesting.h"

namespace tessera {

OSCWriter& OSCWriter::stop(ErrorCode code) noexcept { return stop(detail::errorOf(code)); }

// The callers here test stopped() first, so the first error is kept and not replaced by one that
// follows from it.
OSCWriter& OSCWriter::stop(Error error) noexcept {
  failure_ = std::move(error);
  return *this;
}

bool OSCWriter::mayBegin() noexcept {
  if (stopped()) return false;
  if (inMessage_) {
    stop(ErrorCode::WriterMessageNotEnded);
    return false;
  }
  // Set when an element ends at depth 0, so a second top-level message or bundle is refused.
  if (complete_) {
    stop(ErrorCode::WriterPacketComplete);
    return false;
  }
  return true;
}

[[gnu::always_inline]] inline bool OSCWriter::mayAdd() noexcept {
  if (stopped()) return false;
  if (!inMessage_) {
    stop(ErrorCode::WriterArgumentOutsideMessage);
    return false;
  }
  return true;
}

[[gnu::always_inline]] inline std::uint8_t* OSCWriter::take(std::size_t size) noexcept {
  const std::size_t at = total_;
  total_ += size;
  // While nothing has overflowed, at + farTags() <= room_.
  if (overflowed_ || size > room_ - at - farTags()) {
    // total_ has grown all the same and may now exceed room_. The condition tests this flag first
    // because the unsigned subtraction would then wrap.
    overflowed_ = true;
    return nullptr;
  }
  return begin_ + at;
}

[[gnu::always_inline]] inline std::size_t OSCWriter::argumentRoom() const noexcept {
  if (overflowed_) return 0;
  const std::size_t left = room_ - total_ - farTags();
  // A tag at the far end uses up the same free space: with room_ 16, total_ 8 and two tags stored,
  // 6 bytes are left and 5 of them can hold data.
  const std::size_t tagByte = tagsAt_ == kNoField ? 1 : 0;
  return left >= tagByte ? left - tagByte : 0;
}

// Reserves data and tag together, so that neither is written unless both fit. The separate test
// for the tag byte is needed for arguments of size 0, which would pass against an argumentRoom()
// of 0 even with no byte left for the tag.
[[gnu::always_inline]] inline std::uint8_t* OSCWriter::takeArgument(std::size_t size,
                                                                    char tag) noexcept {
  // A tag at the far end needs one byte more than the data.
  const bool fits = !overflowed_ && room_ - total_ - farTags() >= (tagsAt_ == kNoField ? 1 : 0) &&
                    size <= argumentRoom();
  const std::size_t at = total_;
  total_ += size;
  ++argCount_;
  if (!fits) {
    overflowed_ = true;
    return nullptr;
  }
  // argCount_ already includes this argument, so the first tag lands at room_ - 1 or at tagsAt_.
  const std::size_t tagAt = tagsAt_ == kNoField ? room_ - argCount_ : tagsAt_ + argCount_ - 1;
  begin_[tagAt] = static_cast<std::uint8_t>(tag);
  return begin_ + at;
}

// An element inside a bundle starts with a four-byte size that is not known yet, so its offset is
// returned for endElement to fill in. The outermost element has no size field, and kNoField tells
// endElement that the packet is complete.
std::size_t OSCWriter::beginElement() noexcept {
  if (depth_ == 0) return kNoField;
  const std::size_t field = total_;
  take(4);
  return field;
}

void OSCWriter::endElement(std::size_t field) noexcept {
  if (field == kNoField) {
    complete_ = true;
    return;
  }
  const std::size_t size = total_ - field - 4;
  if (size > kMaxBlobSize) {
    stop(ErrorCode::ElementTooLarge);
    return;
  }
  if (!overflowed_) detail::writeBigEndian(begin_ + field, size, 4);
}

OSCWriter& OSCWriter::beginBundle(OSCTimeTag tag) noexcept {
  if (!mayBegin()) return *this;
  if (depth_ > 0 && !detail::mayNest(OSCTimeTag{open_[depth_ - 1].Tag}, tag)) {
    return stop(ErrorCode::NestedTimeTagEarlier);
  }
  if (depth_ == kMaxBundleDepth) return stop(ErrorCode::BundleTooDeep);
  const std::size_t field = beginElement();
  if (std::uint8_t* at = take(detail::kBundleHeadSize)) detail::writeBundleHead(at, tag);
  // Recorded even when the head did not fit, so that endBundle calls still pair up.
  open_[depth_++] = {field, tag.Value};
  return *this;
}

OSCWriter& OSCWriter::endBundle() noexcept {
  if (stopped()) return *this;
  if (inMessage_) return stop(ErrorCode::WriterMessageNotEnded);
  if (depth_ == 0) return stop(ErrorCode::WriterBundleNotBegun);
  endElement(open_[--depth_].Field);
  return *this;
}

OSCWriter& OSCWriter::beginMessage(std::string_view address) noexcept {
  return openMessage(address, kNoField);
}

OSCWriter& OSCWriter::openMessage(std::string_view address, std::size_t argumentCount) noexcept {
  if (!mayBegin()) return *this;
  if (const ErrorCode refused = detail::addressRefusal(address); refused != detail::kAccepted) {
    return stop(refused);
  }
  messageField_ = beginElement();
  const std::size_t addressSize = detail::oscStringSize(address.size());
  // With the count known, the tag text has its place at once and each tag goes straight there.
  const std::size_t tagTextSize =
      argumentCount == kNoField ? 0 : detail::oscStringSize(1 + argumentCount);
  if (std::uint8_t* at = take(addressSize + tagTextSize)) {
    detail::writeOSCString(at, address);
    if (tagTextSize != 0) {
      detail::clearLastWord(at + addressSize, tagTextSize);
      at[addressSize] = ',';
    }
  }
  inMessage_ = true;
  arrays_ = 0;
  // Points just past the comma: "/m" with two arguments takes 4 + 4 bytes, so in a packet of its
  // own total_ is 8 and the first tag goes to 5.
  tagsAt_ = argumentCount == kNoField ? kNoField : total_ - tagTextSize + 1;
  argsStart_ = total_;
  argCount_ = 0;
  return *this;
}

void OSCWriter::placeTags(std::size_t tagTextSize) noexcept {
  std::uint8_t* const args = begin_ + argsStart_;
  const std::size_t dataSize = total_ - tagTextSize - argsStart_;
  const std::size_t count = argCount_;
  // Tag k (from 0) sits at room_ - 1 - k, so the tags read backwards from the end.
  std::uint8_t* const tagsEnd = begin_ + room_;
  // The moved data must end before the tags stored in the last count bytes. A lone "/a" with one
  // int32 is 12 bytes long: 13 bytes of room take this path, 12 the one below.
  if (total_ + count <= room_) {
    // The data moves forward by the tag text and stays clear of the tags.
    std::memmove(args + tagTextSize, args, dataSize);
    detail::clearLastWord(args, tagTextSize);
    args[0] = ',';
    std::reverse_copy(tagsEnd - count, tagsEnd, args + 1);
    return;
  }
  // Too little room for the data to pass the tags: bring the tags down beside the data, swap the
  // two, then spread them apart by the rest of the tag text.
  std::memmove(args + dataSize, tagsEnd - count, count);
  std::rotate(args, args + dataSize, args + dataSize + count);
  // The data has to move before the tags shift by one, because it starts right behind them.
  // tagTextSize is at least count + 2, which leaves room for the comma and the closing NUL.
  std::memmove(args + tagTextSize, args + count, dataSize);
  std::reverse(args, args + count);
  std::memmove(args + 1, args, count);
  args[0] = ',';
  std::memset(args + 1 + count, 0, tagTextSize - 1 - count);
}

OSCWriter& OSCWriter::closeMessage() noexcept {
  if (stopped()) return *this;
  if (!inMessage_) return stop(ErrorCode::WriterMessageNotBegun);
  if (arrays_ != 0) return stop(ErrorCode::WriterArrayNotEnded);
  if (tagsAt_ == kNoField) {
    const std::size_t tagTextSize = detail::oscStringSize(1 + argCount_);
    total_ += tagTextSize;
    if (!overflowed_ && total_ > room_) overflowed_ = true;
    if (!overflowed_) placeTags(tagTextSize);
  }
  inMessage_ = false;
  // openMessage takes its room before it sets these again, so they are reset here; the tags are no
  // longer at the far end.
  argCount_ = 0;
  tagsAt_ = kNoField;
  endElement(messageField_);
  return *this;
}

OSCWriter& OSCWriter::add(const OSCArg& arg) noexcept {
  if (!mayAdd()) return *this;
  if (arg.Type.size() == 1 &&
      std::string_view{"tcmS[]"}.find(arg.Type[0]) != std::string_view::npos) {
    return addBeyondTable(arg);
  }
  // The argument goes through the encoder's own pass, into the room left for its data; once
  // anything has not fit, into none (the count may lie past the end then), so that it is only
  // checked and counted. What the pass wrote is kept when takeArgument finds that it fits.
  const std::span<std::uint8_t> place =
      overflowed_ ? std::span<std::uint8_t>{} : std::span{begin_ + total_, argumentRoom()};
  Result<detail::Extent> pass = detail::encodeArgs(std::span{&arg, 1}, place);
  if (!pass) return stop(std::move(pass).error());
  // A refused argument has returned above, so it is neither counted nor tagged.
  takeArgument(pass.value().size, arg.Type[0]);
  return *this;
}

OSCWriter& OSCWriter::addBeyondTable(const OSCArg& arg) noexcept {
  const OSCValue& value = arg.Value;
  switch (arg.Type[0]) {
    case 't':
      if (const auto* bits = std::get_if<std::int64_t>(&value)) {
        // The tag is held as a signed number and the cast keeps its bits: -1 becomes
        // 0xffffffffffffffff.
        return add(OSCTimeTag{static_cast<std::uint64_t>(*bits)});
      }
      return stop(ErrorCode::TimeTagNotNumber);
    case 'c':
      if (const auto* text = std::get_if<std::string>(&value);
          text != nullptr && text->size() == 1) {
        return add(OSCChar{(*text)[0]});
      }
      if (const auto* code = std::get_if<std::int32_t>(&value);
          code != nullptr && *code >= 0 && *code <= 0xFF) {
        return add(OSCChar{static_cast<char>(static_cast<std::uint8_t>(*code))});
      }
      return stop(ErrorCode::CharacterNotCharacter);
    case 'm':
      if (const auto* bytes = std::get_if<Bytes>(&value); bytes != nullptr && bytes->size() == 4) {
        return add(OSCMidi{{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]}});
      }
      return stop(ErrorCode::MidiNotMidi);
    case 'S':
      if (const auto* text = std::get_if<std::string>(&value)) return addText(*text, 'S');
      return stop(ErrorCode::SymbolNotText);
    case '[':
      return beginArray();
    default:  // ']'
      return endArray();
  }
}

OSCWriter& OSCWriter::beginArray() noexcept {
  if (!mayAdd()) return *this;
  ++arrays_;
  return addNoData('[');
}

OSCWriter& OSCWriter::endArray() noexcept {
  if (!mayAdd()) return *this;
  if (arrays_ == 0) return stop(ErrorCode::WriterArrayNotBegun);
  --arrays_;
  return addNoData(']');
}

// The shared path of the typed adds. When there is no room, put is not called but the size has
// been counted. put must fill all size bytes, padding included, since the memory is not cleared
// beforehand.
template <typename Put>
OSCWriter& OSCWriter::addPiece(std::size_t size, char tag, Put put) noexcept {
  if (!mayAdd()) return *this;
  if (std::uint8_t* at = takeArgument(size, tag)) put(at);
  return *this;
}

OSCWriter& OSCWriter::addInt32(std::int32_t value) noexcept {
  return addPiece(4, 'i', [value](std::uint8_t* at) {
    detail::writeBigEndian(at, static_cast<std::uint32_t>(value), 4);
  });
}

OSCWriter& OSCWriter::addInt64(std::int64_t value) noexcept {
  return addPiece(8, 'h', [value](std::uint8_t* at) {
    detail::writeBigEndian(at, static_cast<std::uint64_t>(value), 8);
  });
}

OSCWriter& OSCWriter::addFloat32(float value) noexcept {
  return addPiece(4, 'f', [value](std::uint8_t* at) {
    detail::writeBigEndian(at, std::bit_cast<std::uint32_t>(value), 4);
  });
}

OSCWriter& OSCWriter::addFloat64(double value) noexcept {
  return addPiece(8, 'd', [value](std::uint8_t* at) {
    detail::writeBigEndian(at, std::bit_cast<std::uint64_t>(value), 8);
  });
}

OSCWriter& OSCWriter::addText(std::string_view text, char tag) noexcept {
  // mayAdd() goes first, so a call outside a message reports that, and a stopped writer keeps its
  // earlier error.
  if (detail::holdsNul(text)) return mayAdd() ? stop(ErrorCode::NulInString) : *this;
  return addPiece(detail::oscStringSize(text.size()), tag,
                  [text](std::uint8_t* at) { detail::writeOSCString(at, text); });
}

OSCWriter& OSCWriter::addBlob(std::span<const std::uint8_t> data) noexcept {
  if (data.size() > kMaxBlobSize) return mayAdd() ? stop(ErrorCode::BlobTooLarge) : *this;
  return addPiece(4 + data.size() + oscPadding(data.size()), 'b',
                  [data](std::uint8_t* at) { detail::writeBlob(at, data); });
}

OSCWriter& OSCWriter::addColor(OSCColor color) noexcept {
  return addPiece(4, 'r', [color](std::uint8_t* at) {
    const std::uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    detail::writeRaw(at, bytes, 4);
  });
}

OSCWriter& OSCWriter::add(OSCTimeTag tag) noexcept {
  return addPiece(8, 't', [tag](std::uint8_t* at) { detail::writeBigEndian(at, tag.Value, 8); });
}

OSCWriter& OSCWriter::add(OSCChar character) noexcept {
  return addPiece(4, 'c', [character](std::uint8_t* at) {
    // Where char is signed, '\x80' would widen to ff ff ff 80 without the cast; with it the bytes
    // are 00 00 00 80.
    detail::writeBigEndian(at, static_cast<std::uint8_t>(character.Value), 4);
  });
}

OSCWriter& OSCWriter::add(OSCMidi midi) noexcept {
  return addPiece(4, 'm', [midi](std::uint8_t* at) { detail::writeRaw(at, midi.Bytes.data(), 4); });
}

OSCWriter& OSCWriter::add(OSCSymbol symbol) noexcept { return addText(symbol.Text, 'S'); }

OSCWriter& OSCWriter::addNoData(char tag) noexcept {
  return addPiece(0, tag, [](std::uint8_t*) {});
}

Result<std::span<const std::uint8_t>> OSCWriter::failure() const noexcept {
  if (stopped()) {
    // Copying the error may allocate, and an exception leaving this noexcept method would end the
    // program.
    try {
      return Error{failure_};
    } catch (const std::bad_alloc&) {
      return detail::outOfMemory();
    }
  }
  if (!complete_) return detail::errorOf(ErrorCode::WriterPacketIncomplete);
  // Tested after complete_, so a lack of room is reported once the whole packet has been counted.
  if (overflowed_) return detail::errorOf(ErrorCode::BufferTooSmall);
  return std::span<const std::uint8_t>{begin_, total_};
}

}  // namespace tessera
