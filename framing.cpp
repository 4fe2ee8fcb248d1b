/*
 * Wraps packets for a byte stream, in SLIP's END-delimited form or behind a 4-byte big-endian
 * size, and takes them out again from input that arrives in arbitrary pieces. The encoders are
 * single calls; the decoders keep their state between calls to next(), which moves the caller's
 * span past what it consumed. True means a frame is complete, with the span perhaps not yet used
 * up, and false means more input is needed. finish() then tells whether the stream stopped inside
 * a frame.
 */
#include "tessera/framing.h"

#include <algorithm>
#include <string>

#include "errors.h"

namespace tessera {
namespace {

constexpr bool isSlipSpecial(std::uint8_t b) { return b == kSlipEnd || b == kSlipEsc; }

// The byte 0xC0 gives "0xc0": its high half 12 picks 'c', its low half 0 picks '0'.
std::string hexByte(std::uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'0', 'x', kDigits[b >> 4], kDigits[b & 0xF]};
}

// The messages of the framing's failures, each made here alone (result.h lists them).
Error slipFrameTooLarge(std::size_t bound) {
  // Building this text can throw std::bad_alloc, so these makers are called inside
  // outOfMemoryAsError.
  return Error{ErrorCode::SlipFrameTooLarge,
               "SLIP frame larger than " + std::to_string(bound) + " bytes"};
}

Error slipBadEscape(std::uint8_t after) {
  return Error{ErrorCode::SlipBadEscape, "SLIP escape followed by " + hexByte(after)};
}

Error slipFrameCutShort() {
  return Error{ErrorCode::SlipFrameCutShort, "SLIP frame cut short: the input ends before its END"};
}

Error sizePrefixedFrameTooLarge(std::uint32_t size, std::size_t bound) {
  return Error{ErrorCode::SizePrefixedFrameTooLarge,
               "size-prefixed frame of " + std::to_string(size) + " bytes is larger than " +
                   std::to_string(bound) + " bytes"};
}

Error sizePrefixCutShort() {
  return Error{ErrorCode::SizePrefixedFrameCutShort,
               "size-prefixed frame cut short: the input ends inside its size"};
}

Error sizePrefixedFrameCutShort(std::size_t read, std::size_t size) {
  return Error{ErrorCode::SizePrefixedFrameCutShort,
               "size-prefixed frame cut short: the input ends after " + std::to_string(read) +
                   " of its " + std::to_string(size) + " bytes"};
}

Error packetTooLargeForSizePrefix() {
  return Error{ErrorCode::PacketTooLargeForSizePrefix, "packet too large for a size prefix"};
}

}  // namespace

// Two bytes for the ENDs around the packet, and one more for each END or ESC in it, which becomes
// a pair: 4 bytes with one END among them take 7.
std::size_t slipEncodedSize(std::span<const std::uint8_t> packet) {
  return packet.size() + 2 +
         static_cast<std::size_t>(std::count_if(packet.begin(), packet.end(), isSlipSpecial));
}

Result<Bytes> slipEncode(std::span<const std::uint8_t> packet) {
  return detail::outOfMemoryAsError([&]() -> Result<Bytes> {
    Bytes framed(slipEncodedSize(packet));
    // The writes through this pointer are unchecked, so slipEncodedSize must count exactly what
    // the loop writes.
    std::uint8_t* out = framed.data();
    *out++ = kSlipEnd;
    for (const std::uint8_t b : packet) {
      if (b == kSlipEnd) {
        *out++ = kSlipEsc;
        *out++ = kSlipEscEnd;
      } else if (b == kSlipEsc) {
        *out++ = kSlipEsc;
        *out++ = kSlipEscEsc;
      } else {
        *out++ = b;
      }
    }
    *out = kSlipEnd;
    return framed;
  });
}

Result<Bytes> sizePrefixEncode(std::span<const std::uint8_t> packet) {
  return detail::outOfMemoryAsError([&]() -> Result<Bytes> {
    // Checked before the cast, which would silently drop the high bits of a larger size.
    if (packet.size() > kMaxSizePrefixedPacket) return packetTooLargeForSizePrefix();
    const auto size = static_cast<std::uint32_t>(packet.size());
    Bytes framed;
    framed.reserve(4 + packet.size());
    // Highest byte first: a size of 300 is written as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) {
      framed.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    framed.insert(framed.end(), packet.begin(), packet.end());
    return framed;
  });
}

SlipDecoder::SlipDecoder(std::size_t maxFrameSize) : maxFrameSize_(maxFrameSize) {}

Result<bool> SlipDecoder::next(std::span<const std::uint8_t>& input) {
  // The frame completed by the previous call stays readable until this point.
  if (completed_) {
    frame_.clear();
    completed_ = false;
  }
  return detail::outOfMemoryAsError([&]() -> Result<bool> {
    while (!input.empty()) {
      // After a refused frame, everything through the next END is dropped, over several calls if
      // need be; decoding resumes behind it.
      if (skipping_) {
        const auto end = std::find(input.begin(), input.end(), kSlipEnd);
        if (end == input.end()) {
          input = {};
          return false;
        }
        input = input.subspan(static_cast<std::size_t>(end - input.begin()) + 1);
        skipping_ = false;
        continue;
      }
      // The flag outlives the call, so an ESC that ends one input is resolved by the first byte of
      // the next.
      if (escaped_) {
        const std::uint8_t b = input.front();
        input = input.subspan(1);
        escaped_ = false;
        if (b != kSlipEscEnd && b != kSlipEscEsc) {
          frame_.clear();
          inFrame_ = false;
          // An END after the ESC already ends the bad frame; anything else is inside it.
          skipping_ = b != kSlipEnd;
          return slipBadEscape(b);
        }
        if (frame_.size() == maxFrameSize_) {
          frame_.clear();
          inFrame_ = false;
          skipping_ = true;
          return slipFrameTooLarge(maxFrameSize_);
        }
        frame_.push_back(b == kSlipEscEnd ? kSlipEnd : kSlipEsc);
        continue;
      }
      // A run of plain bytes goes in at once, up to the next END or ESC.
      const auto special = std::find_if(input.begin(), input.end(), isSlipSpecial);
      const auto run = static_cast<std::size_t>(special - input.begin());
      if (run != 0) {
        inFrame_ = true;
        // frame_ never exceeds maxFrameSize_, so the subtraction cannot wrap. With a bound of 8
        // and 6 bytes held, a run of 3 is refused.
        if (run > maxFrameSize_ - frame_.size()) {
          frame_.clear();
          inFrame_ = false;
          skipping_ = true;
          input = input.subspan(run);
          return slipFrameTooLarge(maxFrameSize_);
        }
        frame_.insert(frame_.end(), input.begin(), special);
        input = input.subspan(run);
        continue;
      }
      const std::uint8_t b = input.front();
      input = input.subspan(1);
      if (b == kSlipEsc) {
        inFrame_ = true;
        escaped_ = true;
        continue;
      }
      // END: a frame is complete unless it is empty.
      inFrame_ = false;
      // An empty frame is passed over, so the END that slipEncode puts in front yields nothing.
      if (!frame_.empty()) {
        completed_ = true;
        return true;
      }
    }
    return false;
  });
}

Status SlipDecoder::finish() const {
  // A refused frame has already cleared inFrame_, so it is not reported again here; a pending ESC
  // does count as cut short.
  if (inFrame_) return detail::outOfMemoryAsError([]() -> Status { return slipFrameCutShort(); });
  return success();
}

SizePrefixDecoder::SizePrefixDecoder(std::size_t maxFrameSize)
    : maxFrameSize_(std::min(maxFrameSize, kMaxSizePrefixedPacket)) {}

Result<bool> SizePrefixDecoder::next(std::span<const std::uint8_t>& input) {
  if (completed_) {
    frame_.clear();
    completed_ = false;
  }
  return detail::outOfMemoryAsError([&]() -> Result<bool> {
    if (failed_) return sizePrefixedFrameTooLarge(failedSize_, maxFrameSize_);
    // The second condition completes a frame of size 0 whose prefix used up the input; no further
    // byte is needed for it.
    while (!input.empty() || (inFrame_ && frame_.size() == frameSize_)) {
      if (!inFrame_) {
        // With 3 prefix bytes kept from earlier calls, this takes just 1.
        const std::size_t take = std::min(input.size(), 4 - prefixRead_);
        std::copy_n(input.begin(), take, prefix_ + prefixRead_);
        prefixRead_ += take;
        input = input.subspan(take);
        if (prefixRead_ < 4) return false;
        prefixRead_ = 0;
        const std::uint32_t size = std::uint32_t{prefix_[0]} << 24 |
                                   std::uint32_t{prefix_[1]} << 16 |
                                   std::uint32_t{prefix_[2]} << 8 | std::uint32_t{prefix_[3]};
        // An oversized frame is final: failed_ makes later calls repeat this error without
        // consuming input.
        if (size > maxFrameSize_) {
          failed_ = true;
          failedSize_ = size;
          return sizePrefixedFrameTooLarge(size, maxFrameSize_);
        }
        frameSize_ = size;
        inFrame_ = true;
        continue;
      }
      // Bytes beyond this frame stay in the input for the next prefix: with 5 of 8 held and 10
      // offered, 3 are taken and 7 remain.
      const std::size_t take = std::min(input.size(), frameSize_ - frame_.size());
      frame_.insert(frame_.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(take));
      input = input.subspan(take);
      if (frame_.size() == frameSize_) {
        inFrame_ = false;
        completed_ = true;
        return true;
      }
    }
    return false;
  });
}

Status SizePrefixDecoder::finish() const {
  return detail::outOfMemoryAsError([&]() -> Status { return finishing(); });
}

Status SizePrefixDecoder::finishing() const {
  if (failed_) return sizePrefixedFrameTooLarge(failedSize_, maxFrameSize_);
  // Nonzero only partway through a prefix, since next() resets it once all 4 bytes are in.
  if (prefixRead_ != 0) return sizePrefixCutShort();
  if (inFrame_) return sizePrefixedFrameCutShort(frame_.size(), frameSize_);
  return success();
}

}  // namespace tessera
