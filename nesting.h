// Internal to the library: the rule for a bundle inside a bundle, shared by the encoder and the
// decoder, so that what one writes the other reads.
#pragma once

#include "tessera/tessera.h"

namespace tessera::detail {

// A nested bundle's time tag may not be earlier than its enclosing bundle's; tags compare as
// 64-bit values. Any bundle may sit inside one tagged kImmediately, which is no time at all.
constexpr bool mayNest(OSCTimeTag enclosing, OSCTimeTag nested) {
  return enclosing == kImmediately || !(nested < enclosing);
}

}  // namespace tessera::detail
