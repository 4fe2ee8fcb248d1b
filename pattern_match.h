// Internal to the library: the pattern checker and matcher that AddressPattern and the
// dispatcher share. Both work on the pattern's text as it is, so that a pattern read from a
// packet is matched without a copy and without allocating.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tessera/pattern.h"
#include "tessera/result.h"

namespace tessera::detail {

// What is wrong with a pattern and where; turned into an Error only when a caller wants one.
struct PatternFault {
  ErrorCode Code;
  std::size_t Offset;
  char Byte;  // the byte at Offset, for the faults whose message names it
};

// The first fault of `pattern`, in the order pattern.h gives; none for a pattern.
std::optional<PatternFault> findPatternFault(std::string_view pattern);

Error patternError(const PatternFault& fault);

// Precondition: findPatternFault(pattern) found nothing.
bool matchCheckedPattern(std::string_view pattern, std::string_view address,
                         PatternOptions options);

}  // namespace tessera::detail
