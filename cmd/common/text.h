// Byte-string helpers of the command line: UTF-8 decoding, white-space trimming and quoting.
// Texts are byte strings; these helpers read UTF-8 where it is valid and treat every other
// byte as a character of its own that is neither white space nor printable. Decoding and
// quoting are the library's (tessera/text.h, tessera/print.h), so that the commands' messages
// quote a text exactly as the library prints one.
#pragma once

#include <string>
#include <string_view>

#include "tessera/text.h"

namespace tessera::cli {

using tessera::DecodedChar;
using tessera::decodeUtf8;
using tessera::isPrintable;

// The Unicode White_Space characters: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeSpace(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// The text between double quotes, as tessera::printQuotedText writes it: `"` and `\` preceded by
// a backslash, and control characters, non-printable characters and invalid UTF-8 bytes written
// as escapes.
std::string quote(std::string_view text);
// The same, appended to `out`.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace tessera::cli
