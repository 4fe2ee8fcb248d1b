#include "common/readers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#if !TESSERA_HAVE_FLOAT_FROM_CHARS
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#ifdef __APPLE__
#include <xlocale.h>
#endif
#endif

#include "common/failures.h"
#include "common/text.h"

namespace tessera::cli {
namespace {

// Functions rather than global Error objects: nothing is constructed before main.
Error invalidSyntax() { return failure(Failure::InvalidNumberSyntax); }
Error outOfRange() { return failure(Failure::NumberOutOfRange); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <typename Integer>
Result<Integer> parseInteger(std::string_view text) {
  const bool hasSign = !text.empty() && (text[0] == '+' || text[0] == '-');
  const std::string_view digits = text.substr(hasSign ? 1 : 0);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return invalidSyntax();
  // from_chars takes a leading "-" but not "+".
  const std::string_view number = text[0] == '+' ? digits : text;
  Integer value{};
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) return outOfRange();
  if (ec != std::errc{}) return invalidSyntax();
  return value;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  return text.size() == lowerWord.size() &&
         std::equal(text.begin(), text.end(), lowerWord.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// What the syntax check learns about a floating-point text.
struct FloatText {
  bool Negative = false;
  enum { Number, Infinity, NaN } Kind = Number;
  bool Hex = false;
  std::string_view Unsigned;  // the number without its sign
  std::string_view Body;      // the same without "0x", for from_chars
  bool AtLeastOne = false;    // |value| >= 1, which tells an overflow from an underflow
};

// Reads an exponent's digits, saturating far beyond any float's range.
std::optional<long> scanExponent(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  long value = 0;
  for (; at < text.size(); ++at) {
    if (!isDigit(text[at])) return std::nullopt;
    value = std::min(value * 10 + (text[at] - '0'), 100'000'000L);
  }
  return negative ? -value : value;
}

// A mantissa of digits in base 10 or 16 with an optional point. LeadingScale is the power of
// the base's unit at the leading nonzero digit: the power of ten of that digit for base 10,
// the power of two of its top bit for base 16; none when every digit is zero.
struct Mantissa {
  std::size_t End;  // where the exponent letter, if any, stands
  std::optional<long> LeadingScale;
};

std::optional<Mantissa> scanMantissa(std::string_view text, int base) {
  std::size_t at = 0;
  long digits = 0;
  long integerDigits = 0;
  bool seenPoint = false;
  std::optional<long> leadingIndex;  // counted in digits from the first one
  int leadingValue = 0;
  for (; at < text.size(); ++at) {
    if (text[at] == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    const int value = base == 10 ? (isDigit(text[at]) ? text[at] - '0' : -1) : hexValue(text[at]);
    if (value < 0) break;
    if (value != 0 && !leadingIndex) {
      leadingIndex = digits;
      leadingValue = value;
    }
    ++digits;
    if (!seenPoint) ++integerDigits;
  }
  if (digits == 0) return std::nullopt;
  Mantissa mantissa{at, std::nullopt};
  if (leadingIndex) {
    const long position = integerDigits - 1 - *leadingIndex;  // 0 for the units digit
    if (base == 10) {
      mantissa.LeadingScale = position;
    } else {
      long topBit = 0;
      for (int v = leadingValue; v > 1; v >>= 1) ++topBit;
      mantissa.LeadingScale = 4 * position + topBit;
    }
  }
  return mantissa;
}

std::optional<FloatText> scanFloat(std::string_view text) {
  FloatText result;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    result.Negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
    result.Kind = FloatText::Infinity;
    return result;
  }
  if (equalsIgnoringCase(text, "nan")) {
    result.Kind = FloatText::NaN;
    return result;
  }
  result.Unsigned = text;
  result.Hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (result.Hex) text.remove_prefix(2);
  result.Body = text;

  const std::optional<Mantissa> mantissa = scanMantissa(text, result.Hex ? 16 : 10);
  if (!mantissa) return std::nullopt;
  const std::string_view rest = text.substr(mantissa->End);
  long exponent = 0;
  if (!rest.empty()) {
    const char letter = rest[0];
    const bool fits =
        result.Hex ? (letter == 'p' || letter == 'P') : (letter == 'e' || letter == 'E');
    if (!fits) return std::nullopt;
    const std::optional<long> value = scanExponent(rest.substr(1));
    if (!value) return std::nullopt;
    exponent = *value;
  } else if (result.Hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its binary exponent
  }
  result.AtLeastOne = mantissa->LeadingScale && *mantissa->LeadingScale + exponent >= 0;
  return result;
}

// How the conversion of a text that scanFloat accepted as a number went.
enum class Conversion {
  Done,
  OutOfRange,  // overflow, or underflow: then the value is the rounded subnormal or zero
  Unparsed,    // the converter stopped before the end of the text
  NoLocale,    // the C locale could not be made
};

// The value correctly rounded straight to the target width, once.
template <typename Float>
Conversion convertNumber(const FloatText& scanned, Float& value) {
#if TESSERA_HAVE_FLOAT_FROM_CHARS
  const char* first = scanned.Body.data();
  const char* last = first + scanned.Body.size();
  const auto format = scanned.Hex ? std::chars_format::hex : std::chars_format::general;
  const auto [end, ec] = std::from_chars(first, last, value, format);
  if (ec == std::errc::result_out_of_range) {
    value = 0;  // from_chars leaves the value alone; it flags no subnormal result, only zero
    return Conversion::OutOfRange;
  }
  return ec == std::errc{} && end == last ? Conversion::Done : Conversion::Unparsed;
#else
  // Where the standard library has no floating-point from_chars: the C library's conversion,
  // which rounds correctly too, in the C locale whatever locale the process has set. On
  // underflow it gives the rounded subnormal or zero, with ERANGE as on overflow.
  const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return Conversion::NoLocale;
  const std::string number{scanned.Unsigned};
  char* end = nullptr;
  errno = 0;
  if constexpr (std::is_same_v<Float, float>) {
    value = ::strtof_l(number.c_str(), &end, cLocale);
  } else {
    value = ::strtod_l(number.c_str(), &end, cLocale);
  }
  const bool outOfRange = errno == ERANGE;
  ::freelocale(cLocale);
  if (end != number.c_str() + number.size()) return Conversion::Unparsed;
  return outOfRange ? Conversion::OutOfRange : Conversion::Done;
#endif
}

template <typename Float>
Result<Float> parseFloat(std::string_view text) {
  const std::optional<FloatText> scanned = scanFloat(text);
  if (!scanned) return invalidSyntax();
  Float value{};
  switch (scanned->Kind) {
    case FloatText::Infinity:
      value = std::numeric_limits<Float>::infinity();
      break;
    case FloatText::NaN:
      value = std::numeric_limits<Float>::quiet_NaN();
      break;
    case FloatText::Number:
      switch (convertNumber(*scanned, value)) {
        case Conversion::Done:
          break;
        case Conversion::OutOfRange:
          // Only overflow is an error; an underflow keeps its subnormal or zero.
          if (scanned->AtLeastOne) return outOfRange();
          break;
        case Conversion::Unparsed:
          return invalidSyntax();
        case Conversion::NoLocale:
          return failure(Failure::NoNumberLocale);
      }
      break;
  }
  return scanned->Negative ? -value : value;
}

}  // namespace

Result<std::int32_t> parseInt32(std::string_view text) { return parseInteger<std::int32_t>(text); }
Result<std::int64_t> parseInt64(std::string_view text) { return parseInteger<std::int64_t>(text); }
Result<float> parseFloat32(std::string_view text) { return parseFloat<float>(text); }
Result<double> parseFloat64(std::string_view text) { return parseFloat<double>(text); }

Result<std::vector<std::uint8_t>> decodeHex(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (hexValue(text[at]) >= 0) {
      ++at;
      continue;
    }
    const std::size_t size = decodeUtf8(text, at).Size;
    return failure(Failure::InvalidHexCharacter, {quote(text.substr(at, size))});
  }
  if (text.size() % 2 != 0) return failure(Failure::OddLengthHex);
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
  }
  return bytes;
}

}  // namespace tessera::cli
