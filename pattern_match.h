// Internal to the library: the pattern checker and matcher that AddressPattern and the
// dispatcher share. Both work on the pattern's text as it is, so that a pattern read from a
// packet is matched without a copy and without allocating.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessera/pattern.h"
#include "tessera/result.h"

namespace tessera::detail {

// What is wrong with a pattern and where; turned into an Error only when a caller wants one.
struct PatternFault {
  ErrorCode Code;
  std::size_t Offset;
  char Byte;  // the byte at Offset, for the faults whose message names it
};

struct PatternCheck {
  std::optional<PatternFault> Fault;  // the first, in the order pattern.h gives
  PatternShape Shape;                 // when there is none
};

PatternCheck checkPatternText(std::string_view pattern);

Error patternError(const PatternFault& fault);

// A checked pattern's text and, where the caller has them, its literal runs: at each offset,
// how many bytes from there on are themselves (not '*', '?', '[' or '{'), at most 255.
struct PatternText {
  std::string_view Bytes;
  const std::uint8_t* Runs = nullptr;
};

// Writes the literal runs of `pattern` into `runs`, which has room for one per byte.
void literalRuns(std::string_view pattern, std::span<std::uint8_t> runs);

// The star segments of a checked pattern without braces (empty for one with braces, or one too
// long for their offsets), and the match by them; `pattern` must have its runs.
std::vector<StarSegment> starSegments(std::string_view pattern);
bool matchStarSegments(PatternText pattern, std::span<const StarSegment> segments,
                       std::string_view address);

// Precondition: checkPatternText(pattern.Bytes) found no fault and gave `shape`.
bool matchCheckedPattern(PatternText pattern, PatternShape shape, std::string_view address,
                         PatternOptions options);

// For tests: the pattern matched part by part with the set of states alone (every part that
// fits in its bits), so that the tests and the fuzzer reach it whatever the quicker matchers
// settle. False for a refused pattern.
bool matchWithStatesOnly(std::string_view pattern, std::string_view address,
                         PatternOptions options);

}  // namespace tessera::detail
