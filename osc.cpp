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
// plain record that both passes rebuild cheaply, with no byte buffer of its own.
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

// Inlined into both passes: the sizing pass then drops the conversions it does not need, and the
// writing pass writes each value without building the record at all.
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
  out = detail::writeRaw(out, blob.data(), blob.size());
  return detail::writeZeros(out, oscPadding(blob.size()));
}

std::uint8_t* writeData(std::uint8_t* out, const ArgData& data) {
  switch (data.form) {
    case ArgData::Form::Word32:
      return writeBigEndian(out, data.word, 4);
    case ArgData::Form::Word64:
      return writeBigEndian(out, data.word, 8);
    case ArgData::Form::String:
      out = detail::writeRaw(out, data.data, data.size);
      return detail::writeOSCStringEnd(out, data.size);
    case ArgData::Form::Blob:
      return writeBlob(out, {data.data, data.size});
    default:
      return out;
  }
}

}  // namespace

namespace detail {

Result<std::size_t> argsDataSize(const std::vector<OSCArg>& args) {
  std::size_t total = 0;
  for (const OSCArg& arg : args) {
    const ArgData data = resolveArg(arg);
    if (data.form >= ArgData::Form::Rejected) return failure(arg, data);
    total += dataSize(data);
  }
  return total;
}

std::uint8_t* writeArgsData(std::uint8_t* out, const std::vector<OSCArg>& args) {
  for (const OSCArg& arg : args) out = writeData(out, resolveArg(arg));
  return out;
}

}  // namespace detail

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
  Result<std::size_t> size = detail::argsDataSize(args);
  if (!size) return size.error();
  Bytes out(size.value());
  detail::writeArgsData(out.data(), args);
  return out;
}

}  // namespace tessera
