#include "tessera/writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "encoding.h"
#include "errors.h"
#include "nesting.h"

namespace tessera {

OSCWriter::OSCWriter(std::span<std::uint8_t> out) noexcept
    : begin_(out.data()), room_(out.size()) {}

OSCWriter& OSCWriter::stop(ErrorCode code) noexcept { return stop(detail::errorOf(code)); }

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
  if (complete_) {
    stop(ErrorCode::WriterPacketComplete);
    return false;
  }
  return true;
}

std::uint8_t* OSCWriter::take(std::size_t size) noexcept {
  const std::size_t at = total_;
  total_ += size;
  // While nothing has overflowed, at + tagCount_ <= room_.
  if (overflowed_ || size > room_ - at - tagCount_) {
    overflowed_ = true;
    return nullptr;
  }
  return begin_ + at;
}

std::uint8_t* OSCWriter::takeArgument(std::size_t size, char tag) noexcept {
  const std::size_t at = total_;
  total_ += size;
  ++tagCount_;
  // The new tag takes one more byte at the far end.
  if (overflowed_ || room_ - at - (tagCount_ - 1) < size + 1) {
    overflowed_ = true;
    return nullptr;
  }
  begin_[room_ - tagCount_] = static_cast<std::uint8_t>(tag);
  return begin_ + at;
}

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
  if (depth_ > 0 && !detail::mayNest(open_[depth_ - 1].Tag, tag)) {
    return stop(ErrorCode::NestedTimeTagEarlier);
  }
  if (depth_ == kMaxBundleDepth) return stop(ErrorCode::BundleTooDeep);
  const std::size_t field = beginElement();
  if (std::uint8_t* at = take(detail::kBundleHeadSize)) detail::writeBundleHead(at, tag);
  open_[depth_++] = {field, tag};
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
  if (!mayBegin()) return *this;
  if (const ErrorCode refused = detail::addressRefusal(address); refused != detail::kAccepted) {
    return stop(refused);
  }
  messageField_ = beginElement();
  if (std::uint8_t* at = take(detail::oscStringSize(address.size()))) {
    detail::writeOSCString(at, address);
  }
  inMessage_ = true;
  argsStart_ = total_;
  tagCount_ = 0;
  return *this;
}

void OSCWriter::placeTags(std::size_t tagTextSize) noexcept {
  std::uint8_t* const args = begin_ + argsStart_;
  const std::size_t dataSize = total_ - tagTextSize - argsStart_;
  const std::size_t count = tagCount_;
  // Tag k (from 0) sits at room_ - 1 - k, so the tags read backwards from the end.
  std::uint8_t* const tagsEnd = begin_ + room_;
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
  std::memmove(args + tagTextSize, args + count, dataSize);
  std::reverse(args, args + count);
  std::memmove(args + 1, args, count);
  args[0] = ',';
  std::memset(args + 1 + count, 0, tagTextSize - 1 - count);
}

OSCWriter& OSCWriter::endMessage() noexcept {
  if (stopped()) return *this;
  if (!inMessage_) return stop(ErrorCode::WriterMessageNotBegun);
  const std::size_t tagTextSize = detail::oscStringSize(1 + tagCount_);
  total_ += tagTextSize;
  if (!overflowed_ && total_ > room_) overflowed_ = true;
  if (!overflowed_) placeTags(tagTextSize);
  inMessage_ = false;
  tagCount_ = 0;
  endElement(messageField_);
  return *this;
}

OSCWriter& OSCWriter::add(const OSCArg& arg) noexcept {
  if (!mayAdd()) return *this;
  // The argument goes through the encoder's own pass, into the room before the tags less one
  // byte for its own tag; once anything has not fit, it is only checked and counted. What the
  // pass wrote is kept when takeArgument finds that it fits.
  std::span<std::uint8_t> place;
  if (const std::size_t free = room_ - total_ - tagCount_; !overflowed_ && free > 0) {
    place = {begin_ + total_, free - 1};
  }
  Result<detail::Extent> pass = detail::encodeArgs(std::span{&arg, 1}, place);
  if (!pass) return stop(std::move(pass).error());
  takeArgument(pass.value().size, arg.Type[0]);
  return *this;
}

bool OSCWriter::mayAdd() noexcept {
  if (stopped()) return false;
  if (!inMessage_) {
    stop(ErrorCode::WriterArgumentOutsideMessage);
    return false;
  }
  return true;
}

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

OSCWriter& OSCWriter::addText(std::string_view text) noexcept {
  if (detail::holdsNul(text)) return mayAdd() ? stop(ErrorCode::NulInString) : *this;
  return addPiece(detail::oscStringSize(text.size()), 's',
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

OSCWriter& OSCWriter::addNoData(char tag) noexcept {
  return addPiece(0, tag, [](std::uint8_t*) {});
}

Result<std::span<const std::uint8_t>> OSCWriter::bytes() const noexcept {
  if (stopped()) {
    try {
      return Error{failure_};
    } catch (const std::bad_alloc&) {
      return detail::outOfMemory();
    }
  }
  if (!complete_) return detail::errorOf(ErrorCode::WriterPacketIncomplete);
  if (overflowed_) return detail::errorOf(ErrorCode::BufferTooSmall);
  return std::span<const std::uint8_t>{begin_, total_};
}

}  // namespace tessera
