// Internal to the library: the pattern checker and matcher that AddressPattern and the
// dispatcher share. Both work on the pattern's text as it is, so that a pattern read from a
// packet is matched without a copy and without allocating.
#pragma once

#include <array>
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

// One past the ']' of the checked set whose '[' is at text[open].
std::size_t setEnd(std::string_view text, std::size_t open);

Error patternError(const PatternFault& fault);

// A checked pattern's text and, where the caller has them, its literal runs: at each offset,
// how many bytes from there on are themselves (not '*', '?', '[' or '{'), at most 255.
struct PatternText {
  std::string_view Bytes;
  const std::uint8_t* Runs = nullptr;
};

// Writes the literal runs of `pattern` into `runs`, which has room for one per byte.
void literalRuns(std::string_view pattern, std::span<std::uint8_t> runs);

// Writes the star segments of a checked pattern into `out` and gives their number; 0 for a
// pattern with braces, or one whose segments do not fit (or whose offsets do not fit 32 bits).
std::size_t starSegments(std::string_view pattern, std::span<StarSegment> out);
// The match by star segments; `pattern` must have its runs.
bool matchStarSegments(PatternText pattern, std::span<const StarSegment> segments,
                       std::string_view address);
// By the segments where there are some, else by matchCheckedPattern.
bool matchPrepared(PatternText pattern, std::span<const StarSegment> segments, PatternShape shape,
                   std::string_view address, PatternOptions options);

// A checked pattern made ready, without allocating, for matching many addresses: its runs and
// segments kept on the stack when it is short enough; a longer one is matched from its text.
class PreparedPattern {
 public:
  PreparedPattern(std::string_view pattern, PatternShape shape, PatternOptions options);
  bool matches(std::string_view address) const;

 private:
  std::array<std::uint8_t, 256> runs_;
  std::array<StarSegment, 16> segments_;
  std::size_t segmentCount_ = 0;
  PatternText text_;
  PatternShape shape_;
  PatternOptions options_;
};

// Precondition: checkPatternText(pattern.Bytes) found no fault and gave `shape`.
bool matchCheckedPattern(PatternText pattern, PatternShape shape, std::string_view address,
                         PatternOptions options);

// For tests: the pattern matched part by part with the set of states alone (every part that
// fits in its bits), so that the tests and the fuzzer reach it whatever the quicker matchers
// settle. False for a refused pattern.
bool matchWithStatesOnly(std::string_view pattern, std::string_view address,
                         PatternOptions options);

}  // namespace tessera::detail
