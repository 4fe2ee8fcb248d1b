#include "common/text.h"

#include <algorithm>
#include <span>

#include "tessera/print.h"

namespace tessera::cli {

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

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  appendPrinted(
      out, [text](std::span<char> room) { return printQuotedText(room, text); }, text.size() + 2);
}

}  // namespace tessera::cli
