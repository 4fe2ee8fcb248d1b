// OSC address patterns: a pattern is checked once, then matched against addresses.
//
// An address is a '/' followed by parts separated by '/'; a pattern matches an address when
// both have the same number of parts and each part of the pattern matches the address's part
// at the same place. Within a part:
//
//   ?          any one byte
//   *          any run of bytes, the empty one included
//   [abc]      one byte of the set; [a-z] a range (byte values, both ends included);
//   [!a-z]     one byte not in the set; a '-' first or last in the set is itself, as is a '!'
//              anywhere but first
//   {foo,bar}  one of the literal strings; {a,} and {} offer the empty string too
//
// Every other byte is itself ('+', '.', '$', '(', ',', ' ', '#', bytes from 0x80 to 0xff).
// Neither '*' nor '?' matches '/', and nothing else does either: parts never run into each
// other. Matching compares bytes, not characters: '?' matches one byte of a two-byte UTF-8
// character, and ranges compare byte values. An empty part ("/a//b") is a part like any other,
// matched by an empty part of the address. An address that does not begin with '/' matches no
// pattern.
//
// The pattern is refused, with the byte offset of the fault counted from 0, when:
//   it does not begin with '/'                  "OSC address pattern does not begin with '/'"
//   it holds a NUL byte                         "OSC address pattern: NUL at byte N"
//   a '[' has no ']' before the end of its part "OSC address pattern: '[' at byte N is not
//                                                closed in its part"
//   a '{' has no '}' before the end of its part "... '{' at byte N is not closed in its part"
//   a set has no member ([] and [!])            "... empty set at byte N"
//   a range runs backwards ([z-a])              "... range at byte N runs backwards"
//   a '[' stands inside a set                   "... '[' at byte N inside a set"
//   a '{' stands inside braces                  "... '{' at byte N inside braces"
//   a '*', '?', '[' or ']' stands inside braces "... '*' at byte N inside braces"
//   a ']' or '}' closes nothing                 "... ']' at byte N closes no '['"
//   a part holding braces is longer than        "... part with braces at byte N is longer
//   kMaxBracePartSize bytes                      than 4096 bytes"
// The leading '/' is looked for first, then a NUL anywhere ("a" and a NUL is refused for its
// missing '/', "/[ab" and a NUL for its NUL), then the faults as they are met reading from left
// to right: an unclosed '[' or '{', and a part too long, are met at the end of their part. Each
// has its own ErrorCode (the patterns group of result.h).
//
// Matching takes time bounded by the product of the pattern's and the address's lengths,
// whatever their contents (no back-tracking blow-up: a quick search with a step budget linear in
// the lengths is tried first for brace lists, then a set of states), allocates nothing, throws
// nothing and keeps no state: any number of threads may match one pattern at once. A compiled
// pattern holds its text, one byte more per byte of it, and 12 bytes per '*'; one with brace
// lists may also hold them written out for each choice, when that takes at most 8 times the
// pattern's length (plus 256 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessera/export.h"
#include "tessera/result.h"

namespace tessera {

namespace detail {
// What checking a pattern learns on the way about how it must be matched.
struct PatternShape {
  bool HoldsBraces = false;       // a brace list somewhere
  bool HoldsDoubleSlash = false;  // an empty part that is not the last: "//"
};

// One way of writing out a pattern's brace lists: its bytes in AddressPattern::expanded_ and
// its star segments in expandedSegments_.
struct Expansion {
  std::uint32_t Begin;
  std::uint32_t End;
  std::uint32_t FirstSegment;
  std::uint32_t Segments;
};

// A brace-free pattern cut at its '*'s: each piece matches a fixed number of bytes.
struct StarSegment {
  std::uint32_t Begin;  // offsets in the pattern
  std::uint32_t End;
  std::uint32_t Width;  // bytes of the address it matches
};
}  // namespace detail

struct PatternOptions {
  // Off (the default): "//" is an empty part between two others. On: every "//" stands for one
  // '/' followed by any number of whole parts (none included), each with its '/', so that
  // "/a//b" matches "/a/b", "/a/x/b" and "/a/x/y/b", and "//b" matches any address whose last
  // part is "b". In other words, every empty part of the pattern but the last matches any run
  // of address parts.
  bool DoubleSlashWildcard = false;

  bool operator==(const PatternOptions&) const = default;
};

// The longest part that may hold braces. Matching such a part keeps one bit per byte of it on
// the stack; parts without braces have no limit.
inline constexpr std::size_t kMaxBracePartSize = 4096;

// A checked pattern: a copy of its text and the options it is matched with. Its members are
// marked one by one, so that the private constructor, which takes the checker's findings, stays
// inside the library.
class AddressPattern {
 public:
  // The pattern, or the first fault in it (see above).
  TESSERA_API static Result<AddressPattern> compile(std::string_view pattern,
                                                    PatternOptions options = {});

  TESSERA_API bool matches(std::string_view address) const;

  const std::string& text() const { return text_; }
  PatternOptions options() const { return options_; }

 private:
  AddressPattern(std::string_view text, detail::PatternShape shape, PatternOptions options);

  std::string text_;
  std::vector<std::uint8_t> runs_;             // the literal runs of text_, one byte per byte of it
  std::vector<detail::StarSegment> segments_;  // for a brace-free text_, else empty
  // A pattern with a few short brace lists, written out once per choice of theirs: the
  // expansions one after another, their runs, and their segments.
  std::string expanded_;
  std::vector<std::uint8_t> expandedRuns_;
  std::vector<detail::StarSegment> expandedSegments_;
  std::vector<detail::Expansion> expansions_;
  detail::PatternShape shape_;
  PatternOptions options_;
};

// Whether `pattern` is a pattern, without keeping it: success, or the error compile would give.
// Allocates nothing when it succeeds.
TESSERA_API Status checkPattern(std::string_view pattern);

// A pattern and an address matched without a copy: false for a pattern that checkPattern
// refuses, else AddressPattern::compile(pattern, options).value().matches(address). Allocates
// nothing.
TESSERA_API bool patternMatches(std::string_view pattern, std::string_view address,
                                PatternOptions options = {});

}  // namespace tessera
