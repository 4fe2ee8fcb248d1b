// The message and bundle pass: every entry point of the encoder but the primitive encoders of
// single values is this pass over different memory (see encoding.h). The real-time entry points,
// encodedSize and encodeInto, are here too, so that the pass is inlined into them.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "encoding.h"
#include "errors.h"
#include "nesting.h"
#include "tessera/osc.h"
#include "tessera/tessera.h"

namespace tessera::detail {
namespace {

// Rounds to the nearest float, ties to even, and to an infinity of its sign beyond the float
// range. A plain cast is undefined behaviour for doubles outside the float range.
float doubleToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on, rounding gives infinity.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::isnan(value) || std::fabs(value) <= kMax) return static_cast<float>(value);
  if (std::fabs(value) < kOverflow) return static_cast<float>(std::copysign(kMax, value));
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  return value > 0 ? kInfinity : -kInfinity;
}

// The value as a Float for tags "f" and "d": floats and doubles rounded (or widened), integers
// converted with one rounding straight to the target width. Nothing for kinds that are no number.
template <typename Float>
[[gnu::always_inline]] inline std::optional<Float> toFloat(const OSCValue& value) {
  if (auto* f = std::get_if<float>(&value)) return static_cast<Float>(*f);
  if (auto* d = std::get_if<double>(&value)) {
    if constexpr (std::is_same_v<Float, float>) {
      return doubleToFloat(*d);
    } else {
      return *d;
    }
  }
  if (auto* i32 = std::get_if<std::int32_t>(&value)) return static_cast<Float>(*i32);
  if (auto* i64 = std::get_if<std::int64_t>(&value)) return static_cast<Float>(*i64);
  if (auto* word = std::get_if<OSCWord>(&value)) return static_cast<Float>(word->Value);
  return std::nullopt;
}

// A write position in the caller's memory that never passes its end. Every piece is counted;
// once one does not fit, no later piece is written, so what was written is always a prefix of
// the encoding.
class Cursor {
 public:
  explicit Cursor(std::span<std::uint8_t> out)
      : begin_(out.data()), at_(begin_), room_(out.size()) {}

  // Where the next `size` bytes go, or null when they do not fit.
  std::uint8_t* take(std::size_t size) {
    total_ += size;
    if (size > room_) {
      room_ = 0;
      return nullptr;
    }
    std::uint8_t* const piece = at_;
    at_ += size;
    room_ -= size;
    return piece;
  }

  Extent extent() const { return {total_, total_ == static_cast<std::size_t>(at_ - begin_)}; }

 private:
  std::uint8_t* begin_;
  std::uint8_t* at_;
  std::size_t room_;
  std::size_t total_ = 0;
};

// The pieces of argument data, each written only where it fits.
[[gnu::always_inline]] inline void putWord(Cursor& cursor, std::uint64_t bits, int byteCount) {
  if (std::uint8_t* at = cursor.take(static_cast<std::size_t>(byteCount))) {
    writeBigEndian(at, bits, byteCount);
  }
}

[[gnu::always_inline]] inline void putString(Cursor& cursor, const std::string& text) {
  if (std::uint8_t* at = cursor.take(oscStringSize(text.size()))) {
    writeOSCString(at, text);
  }
}

[[gnu::always_inline]] inline void putBlob(Cursor& cursor, std::span<const std::uint8_t> blob) {
  if (std::uint8_t* at = cursor.take(4 + blob.size() + oscPadding(blob.size()))) {
    writeBlob(at, blob);
  }
}

// Resolves one argument, its tag checked against its value's kind, and puts its data: the one
// dispatch per argument, inlined into the pass. Gives kAccepted, or the code of the refusal.
[[gnu::always_inline]] inline ErrorCode putArg(Cursor& cursor, const OSCArg& arg) {
  if (arg.Type.size() != 1) return ErrorCode::UnsupportedType;
  const OSCValue& value = arg.Value;

  switch (arg.Type[0]) {
    case 'i':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        putWord(cursor, static_cast<std::uint32_t>(word->Value), 4);
        return kAccepted;
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) {
        putWord(cursor, static_cast<std::uint32_t>(*i32), 4);
        return kAccepted;
      }
      return ErrorCode::Int32NotNumber;
    case 'h':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        putWord(cursor, static_cast<std::uint64_t>(std::int64_t{word->Value}), 8);
        return kAccepted;
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) {
        putWord(cursor, static_cast<std::uint64_t>(std::int64_t{*i32}), 8);
        return kAccepted;
      }
      if (auto* i64 = std::get_if<std::int64_t>(&value)) {
        putWord(cursor, static_cast<std::uint64_t>(*i64), 8);
        return kAccepted;
      }
      return ErrorCode::Int64NotNumber;
    case 'f':
      if (auto single = toFloat<float>(value)) {
        putWord(cursor, std::bit_cast<std::uint32_t>(*single), 4);
        return kAccepted;
      }
      return ErrorCode::Float32NotNumber;
    case 'd':
      if (auto twice = toFloat<double>(value)) {
        putWord(cursor, std::bit_cast<std::uint64_t>(*twice), 8);
        return kAccepted;
      }
      return ErrorCode::Float64NotNumber;
    case 's':
      if (auto* text = std::get_if<std::string>(&value)) {
        if (holdsNul(*text)) return ErrorCode::NulInString;
        putString(cursor, *text);
        return kAccepted;
      }
      return ErrorCode::StringNotText;
    case 'b':
      if (auto* blob = std::get_if<Bytes>(&value)) {
        if (blob->size() > kMaxBlobSize) return ErrorCode::BlobTooLarge;
        putBlob(cursor, *blob);
        return kAccepted;
      }
      return ErrorCode::BlobNotBytes;
    case 'r':
      if (auto* c = std::get_if<OSCColor>(&value)) {
        putWord(cursor,
                std::uint32_t{c->r} << 24 | std::uint32_t{c->g} << 16 | std::uint32_t{c->b} << 8 |
                    std::uint32_t{c->a},
                4);
        return kAccepted;
      }
      return ErrorCode::ColorNotColor;
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      return kAccepted;
    default:
      return ErrorCode::UnsupportedType;
  }
}

Error refusal(const OSCArg& arg, ErrorCode code) {
  return errorOf(code, code == ErrorCode::UnsupportedType ? std::string_view{arg.Type} : "");
}

// The walk over the arguments: each one resolved once, then written where it fits. With `tags`,
// each argument's tag byte is written there too, in the same walk.
[[gnu::always_inline]] inline Result<Extent> putArgs(Cursor& cursor, std::span<const OSCArg> args,
                                                     std::uint8_t* tags) {
  for (const OSCArg& arg : args) {
    if (const ErrorCode refused = putArg(cursor, arg); refused != kAccepted) {
      return refusal(arg, refused);
    }
    if (tags != nullptr) *tags++ = static_cast<std::uint8_t>(arg.Type[0]);
  }
  return cursor.extent();
}

}  // namespace

Result<Extent> encodeArgs(std::span<const OSCArg> args, std::span<std::uint8_t> out) {
  Cursor cursor{out};
  return putArgs(cursor, args, nullptr);
}

Result<Extent> encodeMessage(const OSCMessage& message, std::span<std::uint8_t> out) {
  if (const ErrorCode refused = addressRefusal(message.Address); refused != kAccepted) {
    return errorOf(refused);
  }

  // The type-tag text is "," and every argument's Type, each one byte once the argument has
  // passed its checks; its size is known before the walk, so the walk fills it in place.
  Cursor cursor{out};
  const std::size_t tagTextSize = 1 + message.Args.size();
  const std::size_t addressSize = oscStringSize(message.Address.size());
  const std::size_t tagsSize = oscStringSize(tagTextSize);
  std::uint8_t* tags = cursor.take(addressSize + tagsSize);
  if (tags != nullptr) {
    tags = writeOSCString(tags, message.Address);
    clearLastWord(tags, tagsSize);
    *tags++ = ',';
  }
  return putArgs(cursor, message.Args, tags);
}

namespace {

// Each element goes straight to its place after a 4-byte size field, through the message pass or
// this one, and the field is filled in once the element's size is known. Once an element does
// not fit, the rest are only counted, so the pass still finds every refusal and the exact size.
// `depth` counts the bundles down to this one; the recursion stops at kMaxBundleDepth. The
// message pass is inlined into it (flatten), as into encodeInto.
[[gnu::flatten]] Result<Extent> encodeBundleAt(const OSCBundle& bundle, std::span<std::uint8_t> out,
                                               std::size_t depth) {
  if (depth > kMaxBundleDepth) return errorOf(ErrorCode::BundleTooDeep);
  bool written = out.size() >= kBundleHeadSize;
  if (written) writeBundleHead(out.data(), bundle.TimeTag);
  std::size_t total = kBundleHeadSize;
  for (const OSCBundleElement& element : bundle.Elements) {
    const bool roomForSize = written && out.size() - total >= 4;
    const std::span<std::uint8_t> place =
        roomForSize ? out.subspan(total + 4) : std::span<std::uint8_t>{};
    const auto* nested = std::get_if<OSCBundle>(&element);
    if (nested != nullptr && !mayNest(bundle.TimeTag, nested->TimeTag)) {
      return errorOf(ErrorCode::NestedTimeTagEarlier);
    }
    Result<Extent> pass = nested != nullptr ? encodeBundleAt(*nested, place, depth + 1)
                                            : encodeMessage(std::get<OSCMessage>(element), place);
    if (!pass) return std::move(pass).error();
    const Extent extent = pass.value();
    if (extent.size > kMaxBlobSize) return errorOf(ErrorCode::ElementTooLarge);
    written = roomForSize && extent.written;
    if (written) writeBigEndian(out.data() + total, extent.size, 4);
    total += 4 + extent.size;
  }
  return Extent{total, written};
}

}  // namespace

Result<Extent> encodeBundle(const OSCBundle& bundle, std::span<std::uint8_t> out) {
  return encodeBundleAt(bundle, out, 1);
}

}  // namespace tessera::detail

namespace tessera {
namespace {

// What encodedSize and encodeInto give of a pass, for messages and bundles alike.
Result<std::size_t> sizeOf(Result<detail::Extent> pass) {
  if (!pass) return std::move(pass).error();
  return pass.value().size;
}

Result<std::size_t> writtenSize(Result<detail::Extent> pass) {
  if (!pass) return std::move(pass).error();
  if (!pass.value().written) return detail::errorOf(ErrorCode::BufferTooSmall);
  return pass.value().size;
}

}  // namespace

// The real-time entry points of osc.h: the pass over the caller's memory, or over none. A
// message's pass is inlined into them (flatten), which saves a call and the Result it returns
// on the way of every message.
[[gnu::flatten]] Result<std::size_t> encodedSize(const OSCMessage& message) {
  return sizeOf(detail::encodeMessage(message, {}));
}

[[gnu::flatten]] Result<std::size_t> encodeInto(const OSCMessage& message,
                                                std::span<std::uint8_t> out) {
  return writtenSize(detail::encodeMessage(message, out));
}

Result<std::size_t> encodedSize(const OSCBundle& bundle) {
  return sizeOf(detail::encodeBundle(bundle, {}));
}

Result<std::size_t> encodeInto(const OSCBundle& bundle, std::span<std::uint8_t> out) {
  return writtenSize(detail::encodeBundle(bundle, out));
}

}  // namespace tessera
