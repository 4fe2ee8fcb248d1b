#include "tessera/osc.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "encoding.h"

namespace tessera {
namespace {

// What one argument contributes once its tag has been checked against its value's kind.
struct NoData {};
using ArgData = std::variant<NoData, std::int32_t, std::int64_t, float, double, std::string_view,
                             std::span<const std::uint8_t>, OSCColor>;

std::uint8_t* writeBigEndian(std::uint8_t* out, std::uint64_t value, int byteCount) {
  for (int shift = 8 * (byteCount - 1); shift >= 0; shift -= 8) {
    *out++ = static_cast<std::uint8_t>(value >> shift);
  }
  return out;
}

std::uint8_t* writeZeros(std::uint8_t* out, std::size_t count) {
  if (count != 0) std::memset(out, 0, count);
  return out + count;
}

std::uint8_t* writeRaw(std::uint8_t* out, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(out, data, size);
  return out + size;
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

template <typename... Kinds>
struct Overloaded : Kinds... {
  using Kinds::operator()...;
};
template <typename... Kinds>
Overloaded(Kinds...) -> Overloaded<Kinds...>;

Result<ArgData> resolveArg(const OSCArg& arg) {
  auto unsupported = [&] { return Error{"unsupported OSC argument type: " + arg.Type}; };
  if (arg.Type.size() != 1) return unsupported();
  const OSCValue& value = arg.Value;

  switch (arg.Type[0]) {
    case 'i':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        return ArgData{static_cast<std::int32_t>(static_cast<std::uint32_t>(word->Value))};
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) return ArgData{*i32};
      return Error{"OSC arg had int32 type but non-number value"};
    case 'h':
      if (auto* word = std::get_if<OSCWord>(&value)) {
        return ArgData{static_cast<std::int64_t>(word->Value)};
      }
      if (auto* i32 = std::get_if<std::int32_t>(&value)) return ArgData{std::int64_t{*i32}};
      if (auto* i64 = std::get_if<std::int64_t>(&value)) return ArgData{*i64};
      return Error{"OSC arg had int64 type but non-number value"};
    case 'f':
    case 'd': {
      const bool single = arg.Type[0] == 'f';
      // Integers convert with one rounding straight to the target width.
      auto converted = Overloaded{
          [&](float v) -> Result<ArgData> {
            return single ? ArgData{v} : ArgData{static_cast<double>(v)};
          },
          [&](double v) -> Result<ArgData> {
            return single ? ArgData{doubleToFloat(v)} : ArgData{v};
          },
          [&](std::int32_t v) -> Result<ArgData> {
            return single ? ArgData{static_cast<float>(v)} : ArgData{static_cast<double>(v)};
          },
          [&](std::int64_t v) -> Result<ArgData> {
            return single ? ArgData{static_cast<float>(v)} : ArgData{static_cast<double>(v)};
          },
          [&](OSCWord v) -> Result<ArgData> {
            return single ? ArgData{static_cast<float>(v.Value)}
                          : ArgData{static_cast<double>(v.Value)};
          },
          [&](const auto&) -> Result<ArgData> {
            return Error{single ? "OSC arg had float32 type but non-number value"
                                : "OSC arg had float64 type but non-number value"};
          },
      };
      return std::visit(converted, value);
    }
    case 's':
      if (auto* text = std::get_if<std::string>(&value)) return ArgData{std::string_view{*text}};
      return Error{"OSC arg had string type but non-string value"};
    case 'b':
      if (auto* blob = std::get_if<Bytes>(&value)) {
        if (blob->size() > kMaxBlobSize) return Error{"OSC blob too large"};
        return ArgData{std::span<const std::uint8_t>{*blob}};
      }
      return Error{"OSC arg had blob type but non-blob value"};
    case 'r':
      if (auto* color = std::get_if<OSCColor>(&value)) return ArgData{*color};
      return Error{"OSC arg had color type but non-color value"};
    case 'T':
    case 'F':
    case 'N':
    case 'I':
      return ArgData{NoData{}};
    default:
      return unsupported();
  }
}

std::size_t dataSize(const ArgData& data) {
  return std::visit(Overloaded{
                        [](NoData) -> std::size_t { return 0; },
                        [](std::int32_t) -> std::size_t { return 4; },
                        [](std::int64_t) -> std::size_t { return 8; },
                        [](float) -> std::size_t { return 4; },
                        [](double) -> std::size_t { return 8; },
                        [](std::string_view text) { return detail::oscStringSize(text.size()); },
                        [](std::span<const std::uint8_t> blob) {
                          return 4 + blob.size() + oscPadding(blob.size());
                        },
                        [](OSCColor) -> std::size_t { return 4; },
                    },
                    data);
}

std::uint8_t* writeBlob(std::uint8_t* out, std::span<const std::uint8_t> blob) {
  out = writeBigEndian(out, blob.size(), 4);
  out = writeRaw(out, blob.data(), blob.size());
  return writeZeros(out, oscPadding(blob.size()));
}

std::uint8_t* writeData(std::uint8_t* out, const ArgData& data) {
  return std::visit(
      Overloaded{
          [&](NoData) { return out; },
          [&](std::int32_t v) { return writeBigEndian(out, static_cast<std::uint32_t>(v), 4); },
          [&](std::int64_t v) { return writeBigEndian(out, static_cast<std::uint64_t>(v), 8); },
          [&](float v) { return writeBigEndian(out, std::bit_cast<std::uint32_t>(v), 4); },
          [&](double v) { return writeBigEndian(out, std::bit_cast<std::uint64_t>(v), 8); },
          [&](std::string_view text) { return detail::writeOSCString(out, text); },
          [&](std::span<const std::uint8_t> blob) { return writeBlob(out, blob); },
          [&](OSCColor c) {
            *out++ = c.r;
            *out++ = c.g;
            *out++ = c.b;
            *out++ = c.a;
            return out;
          },
      },
      data);
}

Bytes encoded(const ArgData& data) {
  Bytes out(dataSize(data));
  writeData(out.data(), data);
  return out;
}

}  // namespace

namespace detail {

std::uint8_t* writeOSCStringEnd(std::uint8_t* out, std::size_t textSize) {
  return writeZeros(out, 1 + oscPadding(textSize + 1));
}

std::uint8_t* writeOSCString(std::uint8_t* out, std::string_view text) {
  out = writeRaw(out, text.data(), text.size());
  return writeOSCStringEnd(out, text.size());
}

Result<std::size_t> argsDataSize(const std::vector<OSCArg>& args) {
  std::size_t total = 0;
  for (const OSCArg& arg : args) {
    Result<ArgData> data = resolveArg(arg);
    if (!data) return data.error();
    total += dataSize(data.value());
  }
  return total;
}

std::uint8_t* writeArgsData(std::uint8_t* out, const std::vector<OSCArg>& args) {
  for (const OSCArg& arg : args) out = writeData(out, resolveArg(arg).value());
  return out;
}

}  // namespace detail

Bytes stringToOSCBytes(std::string_view text) { return encoded(ArgData{text}); }
Bytes int32ToOSCBytes(std::int32_t value) { return encoded(ArgData{value}); }
Bytes int64ToOSCBytes(std::int64_t value) { return encoded(ArgData{value}); }
Bytes float32ToOSCBytes(float value) { return encoded(ArgData{value}); }
Bytes float64ToOSCBytes(double value) { return encoded(ArgData{value}); }

Result<Bytes> byteArrayToOSCBytes(std::span<const std::uint8_t> data) {
  if (data.size() > kMaxBlobSize) return Error{"OSC blob too large"};
  return encoded(ArgData{data});
}

Result<Bytes> argsToBuffer(const std::vector<OSCArg>& args) {
  Result<std::size_t> size = detail::argsDataSize(args);
  if (!size) return size.error();
  Bytes out(size.value());
  detail::writeArgsData(out.data(), args);
  return out;
}

}  // namespace tessera
