#include "tessera/osc.h"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "encoding.h"

namespace tessera {
namespace {

// What one argument contributes once its tag has been checked against its value's kind. Every
// number and the colour reduce to a 4- or 8-byte word written big-endian, so this stays a small
// plain record, with no byte buffer of its own, that lives only until its bytes are written.
struct ArgData {
  // The last two are failures: the kind does not fit the tag, or the tag is not supported.
  enum class Form : std::uint8_t { Nothing, Word32, Word64, String, Blob, Rejected, Unsupported };
  Form form = Form::Nothing;
  std::uint64_t word = 0;              // Word32, Word64: the bits to write
  const std::uint8_t* data = nullptr;  // String, Blob: the bytes to copy
  std::size_t size = 0;                // String, Blob: how many
  const char* message = nullptr;       // Rejected: the fixed error message
};

ArgData word32(std::uint32_t bits) { return {ArgData::Form::Word32, bits}; }
ArgData word64(std::uint64_t bits) { return {ArgData::Form::Word64, bits}; }
ArgData rejected(const char* message) { return {ArgData::Form::Rejected, 0, nullptr, 0, message}; }
ArgData bytes(ArgData::Form form, const void* data, std::size_t size) {
  return {form, 0, static_cast<const std::uint8_t*>(data), size};
}

constexpr const char* kBlobTooLarge = "OSC blob too large";

std::uint8_t* writeBigEndian(std::uint8_t* out, std::uint64_t value, int byteCount) {
  for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) {
    *out++ = static_cast<std::uint8_t>(value >> shift);
  }
  return out;
}

Bytes bigEndianBytes(std::uint64_t value, int byteCount) {
  Bytes out(static_cast<std::size_t>(byteCount));
  writeBigEndian(out.data(), value, byteCount);
  return out;
}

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
std::optional<Float> toFloat(const OSCValue& value) {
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

// Inlined into the pass, which then writes each value without building the record in memory.
[[gnu::always_inline]] inline ArgData resolveArg(const OSCArg& arg) {
  if (arg.Type.size() != 1) return {ArgData::Form::Unsupported};
  const OSCValue& value = arg.Value;

  switch (arg.Type[0]) {
    case 'i':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        return word32(static_cast<std::uint32_t>(word->Value));
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) {
        return word32(static_cast<std::uint32_t>(*i32));
      }
      return rejected("OSC arg had int32 type but non-number value");
    case 'h':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        return word64(static_cast<std::uint64_t>(std::int64_t{word->Value}));
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) {
        return word64(static_cast<std::uint64_t>(std::int64_t{*i32}));
      }
      if (auto* i64 = std::get_if<std::int64_t>(&value)) {
        return word64(static_cast<std::uint64_t>(*i64));
      }
      return rejected("OSC arg had int64 type but non-number value");
    case 'f':
      if (auto single = toFloat<float>(value)) return word32(std::bit_cast<std::uint32_t>(*single));
      return rejected("OSC arg had float32 type but non-number value");
    case 'd':
      if (auto twice = toFloat<double>(value)) return word64(std::bit_cast<std::uint64_t>(*twice));
      return rejected("OSC arg had float64 type but non-number value");
    case 's':
      if (auto* text = std::get_if<std::string>(&value)) {
        return bytes(ArgData::Form::String, text->data(), text->size());
      }
      return rejected("OSC arg had string type but non-string value");
    case 'b':
      if (auto* blob = std::get_if<Bytes>(&value)) {
        if (blob->size() > kMaxBlobSize) return rejected(kBlobTooLarge);
        return bytes(ArgData::Form::Blob, blob->data(), blob->size());
      }
      return rejected("OSC arg had blob type but non-blob value");
    case 'r':
      if (auto* c = std::get_if<OSCColor>(&value)) {
        return word32(std::uint32_t{c->r} << 24 | std::uint32_t{c->g} << 16 |
                      std::uint32_t{c->b} << 8 | std::uint32_t{c->a});
      }
      return rejected("OSC arg had color type but non-color value");
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      return {ArgData::Form::Nothing};
    default:
      return {ArgData::Form::Unsupported};
  }
}

Error failure(const OSCArg& arg, const ArgData& data) {
  if (data.form == ArgData::Form::Unsupported) {
    return Error{"unsupported OSC argument type: " + arg.Type};
  }
  return Error{data.message};
}

std::size_t dataSize(const ArgData& data) {
  switch (data.form) {
    case ArgData::Form::Word32:
      return 4;
    case ArgData::Form::Word64:
      return 8;
    case ArgData::Form::String:
      return detail::oscStringSize(data.size);
    case ArgData::Form::Blob:
      return 4 + data.size + oscPadding(data.size);
    default:
      return 0;
  }
}

std::uint8_t* writeBlob(std::uint8_t* out, std::span<const std::uint8_t> blob) {
  out = writeBigEndian(out, blob.size(), 4);
  if (blob.empty()) return out;
  std::uint8_t* const end = detail::clearLastWord(out, blob.size() + oscPadding(blob.size()));
  detail::writeRaw(out, blob.data(), blob.size());
  return end;
}

// Writes `size` bytes, dataSize(data), at `out`.
void writeData(std::uint8_t* out, const ArgData& data, std::size_t size) {
  switch (data.form) {
    case ArgData::Form::Word32:
      writeBigEndian(out, data.word, 4);
      return;
    case ArgData::Form::Word64:
      writeBigEndian(out, data.word, 8);
      return;
    case ArgData::Form::String:
      detail::clearLastWord(out, size);
      detail::writeRaw(out, data.data, data.size);
      return;
    case ArgData::Form::Blob:
      writeBlob(out, {data.data, data.size});
      return;
    default:
      return;
  }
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

  detail::Extent extent() const {
    return {total_, total_ == static_cast<std::size_t>(at_ - begin_)};
  }

 private:
  std::uint8_t* begin_;
  std::uint8_t* at_;
  std::size_t room_;
  std::size_t total_ = 0;
};

// The shared pass over the arguments: each one resolved once, then written where it fits.
[[gnu::always_inline]] inline Result<detail::Extent> encodeArgsAt(const std::vector<OSCArg>& args,
                                                                  Cursor& cursor) {
  for (const OSCArg& arg : args) {
    const ArgData data = resolveArg(arg);
    if (data.form >= ArgData::Form::Rejected) return failure(arg, data);
    const std::size_t size = dataSize(data);
    if (std::uint8_t* at = cursor.take(size)) writeData(at, data, size);
  }
  return cursor.extent();
}

[[gnu::always_inline]] inline Result<detail::Extent> encodeMessageAt(const OSCMessage& message,
                                                                     std::span<std::uint8_t> out) {
  if (message.Address.empty()) return Error{"OSC Message must have an address"};
  if (message.Address.front() != '/') return Error{"OSC Message address must start with /"};

  // The type-tag text is "," and every argument's Type, each one byte once the arguments have
  // passed their checks (a message that fails them is refused, whatever was written); it is
  // written in place rather than built as a string first.
  Cursor cursor{out};
  const std::size_t tagTextSize = 1 + message.Args.size();
  const std::size_t addressSize = detail::oscStringSize(message.Address.size());
  const std::size_t tagsSize = detail::oscStringSize(tagTextSize);
  if (std::uint8_t* at = cursor.take(addressSize + tagsSize)) {
    at = detail::writeOSCString(at, message.Address);
    detail::clearLastWord(at, tagsSize);
    *at++ = ',';
    for (const OSCArg& arg : message.Args) *at++ = static_cast<std::uint8_t>(arg.Type[0]);
  }
  return encodeArgsAt(message.Args, cursor);
}

}  // namespace

namespace detail {

Result<Extent> encodeArgs(const std::vector<OSCArg>& args, std::span<std::uint8_t> out) {
  Cursor cursor{out};
  return encodeArgsAt(args, cursor);
}

Result<Extent> encodeMessage(const OSCMessage& message, std::span<std::uint8_t> out) {
  return encodeMessageAt(message, out);
}

}  // namespace detail

Result<std::size_t> encodedSize(const OSCMessage& message) {
  Result<detail::Extent> pass = encodeMessageAt(message, {});
  if (!pass) return pass.error();
  return pass.value().size;
}

Result<std::size_t> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out) {
  Result<detail::Extent> pass = encodeMessageAt(message, out);
  if (!pass) return pass.error();
  if (!pass.value().written) return Error{"OSC buffer too small"};
  return pass.value().size;
}

Bytes stringToOSCBytes(std::string_view text) {
  Bytes out(detail::oscStringSize(text.size()));
  detail::writeOSCString(out.data(), text);
  return out;
}

Bytes int32ToOSCBytes(std::int32_t value) {
  return bigEndianBytes(static_cast<std::uint32_t>(value), 4);
}
Bytes int64ToOSCBytes(std::int64_t value) {
  return bigEndianBytes(static_cast<std::uint64_t>(value), 8);
}
Bytes float32ToOSCBytes(float value) {
  return bigEndianBytes(std::bit_cast<std::uint32_t>(value), 4);
}
Bytes float64ToOSCBytes(double value) {
  return bigEndianBytes(std::bit_cast<std::uint64_t>(value), 8);
}

Result<Bytes> byteArrayToOSCBytes(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxBlobSize) return Error{kBlobTooLarge};
  Bytes out(4 + data.size() + oscPadding(data.size()));
  writeBlob(out.data(), data);
  return out;
}

Result<Bytes> argsToBuffer(const std::vector<OSCArg>& args) {
  return detail::encodeOwned(args, detail::encodeArgs);
}

}  // namespace tessera
