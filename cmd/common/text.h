// Byte-string helpers of the command line: UTF-8 decoding, white-space trimming and quoting.
// Texts are byte strings; these helpers read UTF-8 where it is valid and treat every other
// byte as a character of its own that is neither white space nor printable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera::cli {

struct DecodedChar {
  char32_t CodePoint;  // U+FFFD for an invalid byte
  std::size_t Size;    // bytes taken: 1 to 4; 1 for an invalid byte
  bool Valid;
};

// Decodes the character that starts at text[at]; precondition: at < text.size(). Overlong
// forms, surrogates and values above U+10FFFF are invalid and take one byte.
DecodedChar decodeUtf8(std::string_view text, std::size_t at);

// The Unicode White_Space characters: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeSpace(char32_t c);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// The text between double quotes, with `"` and `\` preceded by a backslash, and control
// characters, non-printable characters and invalid UTF-8 bytes written as escapes:
// \a \b \f \n \r \t \v, \xNN (other controls, DEL, invalid bytes), \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view text);
// The same, appended to `out`.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace tessera::cli
