// Internal to the library: the printable code points that quoting consults; generated, see
// tools/gen_printable.py.
#pragma once

#include <cstddef>

namespace tessera::detail {

struct CodePointRange {
  char32_t First;
  char32_t Last;
};

// Sorted, disjoint, inclusive ranges.
extern const CodePointRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

}  // namespace tessera::detail
