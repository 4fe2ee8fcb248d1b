#include "common/text.h"

#include <algorithm>
#include <cstdint>

#include "common/printable_table.h"

namespace tessera::cli {

DecodedChar decodeUtf8(std::string_view text, std::size_t at) {
  constexpr DecodedChar kInvalid{0xFFFD, 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t size;
  char32_t codePoint;
  char32_t smallest;  // below this the form is overlong
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, codePoint = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, codePoint = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, codePoint = lead & 0x07, smallest = 0x10000;
  } else {
    return kInvalid;
  }
  if (text.size() - at < size) return kInvalid;
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return kInvalid;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < smallest || codePoint > 0x10FFFF) return kInvalid;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return kInvalid;
  return {codePoint, size, true};
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isPrintable(char32_t c) {
  const CodePointRange* end = kPrintableRanges + kPrintableRangeCount;
  const CodePointRange* range =
      std::upper_bound(kPrintableRanges, end, c,
                       [](char32_t value, const CodePointRange& r) { return value < r.First; });
  return range != kPrintableRanges && c <= (range - 1)->Last;
}

std::string_view trimSpace(std::string_view text) {
  // One forward pass finds the first and the last character that is not white space; decoding
  // forward and backward agree on where valid characters lie, so one pass serves both ends.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = decodeUtf8(text, at);
    if (!(c.Valid && isUnicodeSpace(c.CodePoint))) {
      begin = std::min(begin, at);
      end = at + c.Size;
    }
    at += c.Size;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

namespace {

void appendHex(std::string& out, std::uint32_t value, int digits) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = decodeUtf8(text, at);
    if (!c.Valid) {
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(text[at]), 2);
    } else if (c.CodePoint == '"' || c.CodePoint == '\\') {
      out += '\\';
      out += static_cast<char>(c.CodePoint);
    } else if (isPrintable(c.CodePoint)) {
      out.append(text, at, c.Size);
    } else {
      switch (c.CodePoint) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (c.CodePoint < ' ' || c.CodePoint == 0x7F) {
            out += "\\x";
            appendHex(out, c.CodePoint, 2);
          } else if (c.CodePoint < 0x10000) {
            out += "\\u";
            appendHex(out, c.CodePoint, 4);
          } else {
            out += "\\U";
            appendHex(out, c.CodePoint, 8);
          }
      }
    }
    at += c.Size;
  }
  out += '"';
}

}  // namespace tessera::cli
