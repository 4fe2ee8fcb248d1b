#include "values.h"

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/readers.h"
#include "common/text.h"

namespace tessera::dump {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value's digits in hex without leading zeros ("0" for zero).
void appendHexNumber(std::string& out, std::uint64_t value) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out += digits[--count];
}

template <typename Number>
void appendDecimal(std::string& out, Number value) {
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end.ptr);
}

// The non-finite values of a float with `Bits` bits and `MantissaBits` payload bits.
template <typename Bits, int MantissaBits>
void appendNonFinite(std::string& out, Bits bits) {
  constexpr Bits kMantissaMask = (Bits{1} << MantissaBits) - 1;
  constexpr Bits kQuietBit = Bits{1} << (MantissaBits - 1);
  const bool negative = (bits >> (sizeof(Bits) * 8 - 1)) != 0;
  const Bits payload = bits & kMantissaMask;
  if (negative) out += '-';
  if (payload == 0) {
    out += "inf";
    return;
  }
  out += "nan";
  if (payload != kQuietBit) {
    out += "(0x";
    appendHexNumber(out, payload);
    out += ')';
  }
}

// A whole number other than zero of at most MantissaBits + 1 bits, whose digits are therefore
// exact: the shortest text is those digits ("440", "12300000") or, when shorter, the scientific
// form of their significant ones ("1e+06", "1.5e+07"), the fixed form on a tie, as to_chars
// chooses. Written here without to_chars's general search, since whole numbers are common (notes,
// frequencies, switches); false, writing nothing, for any other value.
template <typename Float, int MantissaBits>
bool appendWhole(std::string& out, Float value) {
  constexpr auto kLimit = static_cast<Float>(std::uint64_t{1} << (MantissaBits + 1));
  if (value == 0 || !(std::fabs(value) < kLimit) || std::trunc(value) != value) return false;
  const auto whole = static_cast<std::int64_t>(value);
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, whole < 0 ? -whole : whole).ptr;
  char* significantEnd = end;
  while (significantEnd[-1] == '0') --significantEnd;  // a whole number other than zero
  const std::ptrdiff_t length = end - digits;
  const std::ptrdiff_t significant = significantEnd - digits;
  if (whole < 0) out += '-';
  // d.ddde+XX: the exponent has two digits, the largest being 15.
  if (length <= significant + (significant > 1 ? 1 : 0) + 4) {
    out.append(digits, end);
    return true;
  }
  out += digits[0];
  if (significant > 1) {
    out += '.';
    out.append(digits + 1, significantEnd);
  }
  out += "e+";
  out += static_cast<char>('0' + (length - 1) / 10);
  out += static_cast<char>('0' + (length - 1) % 10);
  return true;
}

// Gives whether the text is a whole number's exact digits (appendWhole).
template <typename Float, typename Bits, int MantissaBits>
bool appendFloating(std::string& out, Float value, bool forJson) {
  if (!std::isfinite(value)) {
    if (forJson) out += '"';
    appendNonFinite<Bits, MantissaBits>(out, std::bit_cast<Bits>(value));
    if (forJson) out += '"';
    return false;
  }
  const std::size_t start = out.size();
  const bool whole = appendWhole<Float, MantissaBits>(out, value);
  if (!whole) appendDecimal(out, value);
  if (forJson && out.find_first_of(".e", start) == std::string::npos) out += ".0";
  return whole;
}

// Whether the decimal text of a float32 gives its bits back when read as a double and then
// rounded to float32, as JSON readers that know only doubles do.
bool readsBackThroughDouble(std::string_view text, float value) {
  const Result<double> read = cli::parseFloat64(text);
  return read.ok() && std::bit_cast<std::uint32_t>(static_cast<float>(read.value())) ==
                          std::bit_cast<std::uint32_t>(value);
}

bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const cli::DecodedChar c = cli::decodeUtf8(text, at);
    if (!c.Valid) return false;
    at += c.Size;
  }
  return true;
}

}  // namespace

void appendFloatText(std::string& out, float value) {
  appendFloating<float, std::uint32_t, 23>(out, value, false);
}

void appendDoubleText(std::string& out, double value) {
  appendFloating<double, std::uint64_t, 52>(out, value, false);
}

void appendQuotedText(std::string& out, std::string_view text) { cli::appendQuoted(out, text); }

void appendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
}

void appendBlobText(std::string& out, std::span<const std::uint8_t> bytes) {
  out += "blob:";
  appendHex(out, bytes);
}

void appendTimeTagHex(std::string& out, OSCTimeTag tag) {
  out += "0x";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHexDigits[(tag.Value >> shift) & 0xF];
}

void appendTimeTagText(std::string& out, OSCTimeTag tag) {
  if (tag == kImmediately) {
    out += "immediately";
    return;
  }
  // The seconds field from 0x80000000 up is before NTP's 2036 wrap, below it after.
  constexpr std::int64_t kFieldSpan = std::int64_t{1} << 32;
  constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;
  const auto field = static_cast<std::int64_t>(tag.Value >> 32);
  const std::int64_t sinceNtpEpoch = field >= kFieldSpan / 2 ? field : field + kFieldSpan;
  const std::int64_t sinceUnixEpoch = sinceNtpEpoch - kNtpToUnixSeconds;
  const std::int64_t days =
      sinceUnixEpoch >= 0 ? sinceUnixEpoch / 86400 : (sinceUnixEpoch - 86399) / 86400;
  const std::int64_t secondOfDay = sinceUnixEpoch - days * 86400;
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
  const std::uint64_t nanoseconds = ((tag.Value & 0xffff'ffffu) * 1'000'000'000u) >> 32;

  const auto appendPadded = [&out](std::uint64_t value, int width) {
    char digits[20];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out.append(digits, static_cast<std::size_t>(width));
  };
  appendPadded(static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  out += '-';
  appendPadded(static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendPadded(static_cast<unsigned>(date.day()), 2);
  out += 'T';
  appendPadded(static_cast<std::uint64_t>(secondOfDay / 3600), 2);
  out += ':';
  appendPadded(static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
  out += ':';
  appendPadded(static_cast<std::uint64_t>(secondOfDay % 60), 2);
  out += '.';
  appendPadded(nanoseconds, 9);
  out += "Z (";
  appendTimeTagHex(out, tag);
  out += ')';
}

void appendFloatJson(std::string& out, float value) {
  const std::size_t start = out.size();
  // A whole number's digits are exact for a double as for a float32.
  if (appendFloating<float, std::uint32_t, 23>(out, value, true)) return;
  if (!std::isfinite(value)) return;
  // Rounding twice, to a double and then to float32, can land on the neighbouring float32 (it
  // does for the bits 15ae43fd, "7.038531e-26"); the double's own digits then say it exactly.
  if (readsBackThroughDouble(std::string_view{out}.substr(start), value)) return;
  out.resize(start);
  appendFloating<double, std::uint64_t, 52>(out, static_cast<double>(value), true);
}

void appendDoubleJson(std::string& out, double value) {
  appendFloating<double, std::uint64_t, 52>(out, value, true);
}

void appendInt64Json(std::string& out, std::int64_t value) {
  out += '"';
  appendDecimal(out, value);
  out += '"';
}

void appendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (const char ch : utf8) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHexDigits[b >> 4];
          out += kHexDigits[b & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void appendTextJson(std::string& out, std::string_view text) {
  if (isUtf8(text)) {
    appendJsonString(out, text);
    return;
  }
  out += "{\"hex\":\"";
  appendHex(out, std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  out += "\"}";
}

}  // namespace tessera::dump
