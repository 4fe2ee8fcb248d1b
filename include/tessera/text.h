// How the library reads the bytes of a text where it must show them (see tessera/print.h): OSC
// texts are byte strings, read as UTF-8 where they are valid, every other byte a character of its
// own that is not printable.
#pragma once

#include <cstddef>
#include <string_view>

#include "tessera/export.h"

namespace tessera {

struct DecodedChar {
  char32_t CodePoint;  // U+FFFD for an invalid byte
  std::size_t Size;    // bytes taken: 1 to 4; 1 for an invalid byte
  bool Valid;
};

// Decodes the character that starts at text[at]; precondition: at < text.size(). Overlong
// forms, surrogates and values above U+10FFFF are invalid and take one byte.
TESSERA_API DecodedChar decodeUtf8(std::string_view text, std::size_t at) noexcept;

// Whether the bytes are UTF-8 throughout.
TESSERA_API bool isUtf8(std::string_view text) noexcept;

// Letters, marks, numbers, punctuation, symbols and U+0020.
TESSERA_API bool isPrintable(char32_t c) noexcept;

}  // namespace tessera
