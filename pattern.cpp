// The pattern checker and matcher. Both read the pattern's text as it is; the matcher never
// back-tracks into a choice it has already made:
//  - a part without braces is matched like a shell word, keeping only the last '*' seen and
//    where it began to match: at most (pattern part bytes) x (address part bytes) steps;
//  - a part with braces is run as a set of states, one bit per byte of the part, over the
//    address part's bytes one at a time: the same bound, with the bits on the stack;
//  - with the "//" wildcard, parts are matched the way the first case matches bytes, a whole
//    part standing for a byte and an empty part for '*'.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "pattern_match.h"
#include "tessera/pattern.h"

namespace tessera {
namespace detail {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr unsigned char byteAt(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// Patterns and their parts are short: a plain loop beats a call into the C library here.
constexpr std::size_t findByte(std::string_view text, char byte, std::size_t from = 0) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == byte) return at;
  }
  return kNone;
}

template <typename Word>
inline bool equalWord(const char* left, const char* right) {
  Word l;
  Word r;
  std::memcpy(&l, left, sizeof l);
  std::memcpy(&r, right, sizeof r);
  return l == r;
}

// n bytes compared a word at a time, for the literal runs of a compiled pattern. The last word
// may overlap the one before it, so that a short run ("/mixer/") takes two loads, not a loop.
inline bool equalBytes(const char* left, const char* right, std::size_t n) {
  if (n >= 8) {
    for (; n > 8; n -= 8, left += 8, right += 8) {
      if (!equalWord<std::uint64_t>(left, right)) return false;
    }
    return equalWord<std::uint64_t>(left + n - 8, right + n - 8);
  }
  if (n >= 4) {
    return equalWord<std::uint32_t>(left, right) &&
           equalWord<std::uint32_t>(left + n - 4, right + n - 4);
  }
  for (; n > 0; --n, ++left, ++right) {
    if (*left != *right) return false;
  }
  return true;
}

constexpr bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[at + i] != prefix[i]) return false;
  }
  return true;
}

// A set "[...]" read from its '[' at text[open]: one past its ']', whether `byte` is a member,
// or the first fault inside it. The checker and the matcher read sets through this one
// function, so they cannot disagree on what a set holds.
struct SetReading {
  std::size_t End = 0;
  bool Member = false;
  std::optional<PatternFault> Fault;
};

[[gnu::always_inline]] inline SetReading readSetInline(std::string_view text, std::size_t open,
                                                       unsigned char byte) {
  const auto fault = [&](ErrorCode code, std::size_t at) {
    return SetReading{0, false, PatternFault{code, at, text[at]}};
  };
  std::size_t at = open + 1;
  bool negated = false;
  if (at < text.size() && text[at] == '!') {
    negated = true;
    ++at;
  }
  if (at < text.size() && text[at] == ']') return fault(ErrorCode::PatternEmptySet, open);
  bool member = false;
  for (;;) {
    if (at >= text.size() || text[at] == '/') return fault(ErrorCode::PatternSetNotClosed, open);
    const unsigned char low = byteAt(text, at);
    if (low == ']') break;
    if (low == '[') return fault(ErrorCode::PatternNestedSet, at);
    // A '-' between two members makes a range; one just before the ']' is itself.
    if (at + 2 < text.size() && text[at + 1] == '-' && text[at + 2] != ']') {
      const unsigned char high = byteAt(text, at + 2);
      if (high == '/') return fault(ErrorCode::PatternSetNotClosed, open);
      if (high == '[') return fault(ErrorCode::PatternNestedSet, at + 2);
      if (high < low) return fault(ErrorCode::PatternReversedRange, at);
      member = member || (low <= byte && byte <= high);
      at += 3;
    } else {
      member = member || low == byte;
      ++at;
    }
  }
  return SetReading{at + 1, member != negated, std::nullopt};
}

// Out of line for most callers: sets are rarer than literal bytes, and the callers keep their
// registers for those. The match of a compiled pattern reads it inline (a call there costs more
// than the set).
[[gnu::noinline]] SetReading readSet(std::string_view text, std::size_t open, unsigned char byte) {
  return readSetInline(text, open, byte);
}

}  // namespace

std::size_t setEnd(std::string_view text, std::size_t open) { return readSet(text, open, 0).End; }

namespace {

// The brace list whose '{' is at text[open]: one past its '}', or its first fault.
std::optional<PatternFault> braceFault(std::string_view text, std::size_t open, std::size_t& end) {
  for (std::size_t at = open + 1;; ++at) {
    if (at >= text.size() || text[at] == '/') {
      return PatternFault{ErrorCode::PatternBraceNotClosed, open, text[open]};
    }
    switch (text[at]) {
      case '}':
        end = at + 1;
        return std::nullopt;
      case '{':
        return PatternFault{ErrorCode::PatternNestedBrace, at, text[at]};
      case '*':
      case '?':
      case '[':
      case ']':
        return PatternFault{ErrorCode::PatternWildcardInBraces, at, text[at]};
      default:
        break;
    }
  }
}

// A pattern or part without braces, in one pass. On a mismatch, the last '*' takes one more
// byte and the rest of the pattern starts again after it; an earlier '*' never needs to, since
// whatever it would take the last one can take as well. Nothing but a '/' in the pattern takes
// a '/' of the address, so a '*' that would have to take one fails the match: every earlier
// '*' stops at the same '/'.
bool matchWithoutBraces(PatternText pattern, std::string_view address) {
  const std::string_view text = pattern.Bytes;
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t starP = kNone;
  std::size_t starA = 0;
  while (a < address.size()) {
    if (p < text.size()) {
      const unsigned char token = byteAt(text, p);
      const unsigned char byte = byteAt(address, a);
      std::size_t next = p + 1;
      std::size_t taken = 1;
      bool matched;
      if (pattern.Runs != nullptr && pattern.Runs[p] != 0) {
        taken = std::min<std::size_t>(pattern.Runs[p], text.size() - p);  // a part's share
        next = p + taken;
        matched = address.size() - a >= taken && equalBytes(&text[p], &address[a], taken);
      } else if (token == '*') {
        starP = p++;
        starA = a;
        continue;
      } else if (token == '?') {
        matched = byte != '/';
      } else if (token == '[') {
        const SetReading set = readSet(text, p, byte);
        matched = set.Member && byte != '/';
        next = set.End;
      } else {
        matched = token == byte;
      }
      if (matched) {
        p = next;
        a += taken;
        continue;
      }
    }
    if (starP == kNone || address[starA] == '/') return false;
    p = starP + 1;
    a = ++starA;
  }
  while (p < text.size() && text[p] == '*') ++p;
  return p == text.size();
}

// The bytes address[at, at + width) against the star-free piece pattern[begin, end) of a
// brace-free pattern, token by token.
[[gnu::always_inline]] inline bool matchFixed(PatternText pattern, std::size_t begin,
                                              std::size_t end, std::string_view address,
                                              std::size_t at) {
  const std::string_view text = pattern.Bytes;
  for (std::size_t p = begin; p < end;) {
    if (pattern.Runs[p] != 0) {
      const std::size_t taken = std::min<std::size_t>(pattern.Runs[p], end - p);
      if (!equalBytes(&text[p], &address[at], taken)) return false;
      p += taken;
      at += taken;
      continue;
    }
    const unsigned char byte = byteAt(address, at++);
    if (byte == '/') return false;  // only a '/' of the pattern takes one, and that is a run
    if (text[p] == '?') {
      ++p;
      continue;
    }
    const SetReading set = readSetInline(text, p, byte);
    if (!set.Member) return false;
    p = set.End;
  }
  return true;
}

// Whether a part holds a brace list (a '{' in a set is a member, not a list).
bool holdsBraces(std::string_view part) {
  for (std::size_t at = 0; at < part.size(); ++at) {
    if (part[at] == '{') return true;
    if (part[at] == '[') at = readSet(part, at, 0).End - 1;
  }
  return false;
}

// One bit per byte offset of a part with braces, and one for its end. A set bit at an offset
// means "the rest of the part, from here, may match the rest of the address": after closing,
// only offsets where something consumes a byte ('?', '*', '[', a literal) and the end are set.
class States {
 public:
  explicit States(std::size_t bits) : words_((bits + 63) / 64) {}

  void clear() {
    for (std::size_t w = 0; w < words_; ++w) bits_[w] = 0;
  }
  void set(std::size_t at) { bits_[at / 64] |= std::uint64_t{1} << (at % 64); }
  void reset(std::size_t at) { bits_[at / 64] &= ~(std::uint64_t{1} << (at % 64)); }
  bool test(std::size_t at) const { return (bits_[at / 64] >> (at % 64)) & 1U; }
  bool empty() const {
    for (std::size_t w = 0; w < words_; ++w) {
      if (bits_[w] != 0) return false;
    }
    return true;
  }

  // Calls visit(offset) for every set bit, in increasing order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (std::size_t w = 0; w < words_; ++w) {
      for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
        visit(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      }
    }
  }

 private:
  std::array<std::uint64_t, (kMaxBracePartSize + 1 + 63) / 64> bits_;
  std::size_t words_;
};

// Follows every move that consumes nothing: from a '{' into each alternative, from the end of
// an alternative past the '}', from a '*' past it. All of them go forward, so one pass from the
// left reaches everything.
void close(States& states, std::string_view part) {
  bool inBraces = false;
  bool everyAlternative = false;  // the '{' was reached
  bool pastBraces = false;        // the end of some alternative was reached
  for (std::size_t at = 0; at < part.size(); ++at) {
    const char token = part[at];
    if (inBraces) {
      if (token != ',' && token != '}') continue;
      if (states.test(at)) {
        pastBraces = true;
        states.reset(at);
      }
      if (token == ',') {
        if (everyAlternative) states.set(at + 1);
      } else {
        inBraces = false;
        if (pastBraces) states.set(at + 1);
      }
    } else if (token == '{') {
      inBraces = true;
      pastBraces = false;
      everyAlternative = states.test(at);
      if (everyAlternative) {
        states.reset(at);
        states.set(at + 1);
      }
    } else if (token == '*') {
      if (states.test(at)) states.set(at + 1);
    } else if (token == '[') {
      at = readSet(part, at, 0).End - 1;
    }
  }
}

bool matchWithBraces(std::string_view part, std::string_view address) {
  States first(part.size() + 1);
  States second(part.size() + 1);
  States* now = &first;
  States* next = &second;
  now->clear();
  now->set(0);
  close(*now, part);
  for (std::size_t a = 0; a < address.size(); ++a) {
    const unsigned char byte = byteAt(address, a);
    next->clear();
    now->forEach([&](std::size_t at) {
      if (at == part.size()) return;
      const unsigned char token = byteAt(part, at);
      if (token == '*') {
        next->set(at);
      } else if (token == '?') {
        next->set(at + 1);
      } else if (token == '[') {
        const SetReading set = readSet(part, at, byte);
        if (set.Member) next->set(set.End);
      } else if (token == byte) {
        next->set(at + 1);
      }
    });
    close(*next, part);
    if (next->empty()) return false;
    std::swap(now, next);
  }
  return now->test(part.size());
}

// A quick first try at a pattern or part with braces: each choice in turn, by recursion,
// within a budget of steps and of depth linear in the two lengths. Everyday patterns are settled
// well within it; when it runs out the answer is unknown and the parts are matched one by one
// with matchWithBraces instead, so the time stays within that bound. Only a '/' of the pattern
// takes a '/' of the address (a brace list holds none).
class BoundedSearch {
 public:
  enum Outcome { NoMatch, Match, Unknown };

  BoundedSearch(PatternText pattern, std::string_view address)
      : pattern_(pattern),
        address_(address),
        steps_(4 * (pattern.Bytes.size() + address.size()) + 32) {}

  Outcome run() { return from(0, 0, 0); }

 private:
  static constexpr int kMaxDepth = 16;

  Outcome from(std::size_t p, std::size_t a, int depth) {
    const std::string_view text = pattern_.Bytes;
    if (depth > kMaxDepth) return Unknown;
    while (p < text.size()) {
      if (steps_-- == 0) return Unknown;
      const unsigned char token = byteAt(text, p);
      if (pattern_.Runs != nullptr && pattern_.Runs[p] != 0) {
        const std::size_t taken = std::min<std::size_t>(pattern_.Runs[p], text.size() - p);
        if (address_.size() - a < taken || !equalBytes(&text[p], &address_[a], taken)) {
          return NoMatch;
        }
        p += taken;
        a += taken;
        continue;
      }
      if (token == '*') {
        for (std::size_t end = a;; ++end) {
          const Outcome outcome = from(p + 1, end, depth + 1);
          if (outcome != NoMatch) return outcome;
          if (end == address_.size() || address_[end] == '/') return NoMatch;
        }
      }
      if (token == '{') {
        std::size_t close = p + 1;
        while (text[close] != '}') ++close;
        std::size_t start = p + 1;
        for (std::size_t at = start; at <= close; ++at) {
          if (text[at] != ',' && text[at] != '}') continue;
          const std::string_view choice = text.substr(start, at - start);
          if (startsWith(address_, a, choice)) {
            const Outcome outcome = from(close + 1, a + choice.size(), depth + 1);
            if (outcome != NoMatch) return outcome;
          }
          start = at + 1;
        }
        return NoMatch;
      }
      if (a == address_.size()) return NoMatch;
      const unsigned char byte = byteAt(address_, a);
      if (token == '[') {
        const SetReading set = readSet(text, p, byte);
        if (!set.Member || byte == '/') return NoMatch;
        p = set.End;
      } else {
        if (token == '?' ? byte == '/' : token != byte) return NoMatch;
        ++p;
      }
      ++a;
    }
    return a == address_.size() ? Match : NoMatch;
  }

  PatternText pattern_;
  std::string_view address_;
  std::size_t steps_;
};

// Which matcher takes a part: the fastest that applies, or (to test it) the set of states
// wherever the part fits in its bits.
enum class Matcher { Fastest, States };

bool matchPart(PatternText pattern, std::string_view address, Matcher matcher) {
  if (matcher == Matcher::States && pattern.Bytes.size() <= kMaxBracePartSize) {
    return matchWithBraces(pattern.Bytes, address);
  }
  if (!holdsBraces(pattern.Bytes)) return matchWithoutBraces(pattern, address);
  switch (BoundedSearch(pattern, address).run()) {
    case BoundedSearch::Match:
      return true;
    case BoundedSearch::NoMatch:
      return false;
    default:
      return matchWithBraces(pattern.Bytes, address);
  }
}

// Parts of the text after an address's leading '/': a part starts at an offset and ends at the
// next '/' or at the end; past the last part comes size() + 1.
std::size_t partEnd(std::string_view text, std::size_t start) {
  const std::size_t slash = findByte(text, '/', start);
  return slash == kNone ? text.size() : slash;
}
std::size_t nextPart(std::string_view text, std::size_t start) {
  const std::size_t end = partEnd(text, start);
  return end == text.size() ? text.size() + 1 : end + 1;
}
std::string_view partAt(std::string_view text, std::size_t start) {
  return text.substr(start, partEnd(text, start) - start);
}

// A part of a pattern, with its share of the runs.
PatternText partOf(PatternText pattern, std::size_t start, std::size_t end) {
  return {pattern.Bytes.substr(start, end - start),
          pattern.Runs == nullptr ? nullptr : pattern.Runs + start};
}

// The same number of parts, each matching its own.
bool matchPartByPart(PatternText whole, std::string_view address, Matcher matcher) {
  const std::string_view pattern = whole.Bytes;
  std::size_t p = 0;
  std::size_t a = 0;
  for (;;) {
    const std::size_t patternEnd = partEnd(pattern, p);
    const std::size_t addressEnd = partEnd(address, a);
    if (!matchPart(partOf(whole, p, patternEnd), address.substr(a, addressEnd - a), matcher)) {
      return false;
    }
    const bool patternDone = patternEnd == pattern.size();
    const bool addressDone = addressEnd == address.size();
    if (patternDone || addressDone) return patternDone && addressDone;
    p = patternEnd + 1;
    a = addressEnd + 1;
  }
}

// With the "//" wildcard: an empty part that is not the last (a '/' right at its start)
// matches any run of address parts, as '*' does bytes in matchWithoutBraces.
bool matchAcrossParts(PatternText whole, std::string_view address, Matcher matcher) {
  const std::string_view pattern = whole.Bytes;
  const std::size_t patternDone = pattern.size() + 1;
  const std::size_t addressDone = address.size() + 1;
  const auto isWildcard = [&](std::size_t p) { return p < pattern.size() && pattern[p] == '/'; };
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t resumeP = kNone;
  std::size_t resumeA = 0;
  while (a != addressDone) {
    if (p != patternDone) {
      if (isWildcard(p)) {
        resumeP = ++p;
        resumeA = a;
        continue;
      }
      if (matchPart(partOf(whole, p, partEnd(pattern, p)), partAt(address, a), matcher)) {
        p = nextPart(pattern, p);
        a = nextPart(address, a);
        continue;
      }
    }
    if (resumeP == kNone) return false;
    p = resumeP;
    a = resumeA = nextPart(address, resumeA);
  }
  // What is left of the pattern cannot match no parts: its last part is never a wildcard.
  return p == patternDone;
}

}  // namespace

// A brace-free pattern by its star segments: the first is anchored at the start and the last at
// the end (their widths are fixed), each one between takes its leftmost place, and no '*' takes
// a '/'. The leftmost place is never worse: the '/'s of the address are those of the pattern's
// segments, in order, so any later place lies in the same part and leaves no more room.
[[gnu::always_inline]] inline bool matchSegments(PatternText pattern,
                                                 std::span<const StarSegment> segments,
                                                 std::string_view address) {
  const StarSegment& first = segments.front();
  if (segments.size() == 1) {
    return address.size() == first.Width && matchFixed(pattern, first.Begin, first.End, address, 0);
  }
  const StarSegment& last = segments.back();
  if (address.size() < std::size_t{first.Width} + last.Width) return false;
  const std::size_t end = address.size() - last.Width;
  if (!matchFixed(pattern, first.Begin, first.End, address, 0) ||
      !matchFixed(pattern, last.Begin, last.End, address, end)) {
    return false;
  }
  std::size_t at = first.Width;
  for (const StarSegment& segment : segments.subspan(1, segments.size() - 2)) {
    for (;; ++at) {
      if (end - at < segment.Width) return false;
      if (matchFixed(pattern, segment.Begin, segment.End, address, at)) break;
      if (address[at] == '/') return false;
    }
    at += segment.Width;
  }
  for (; at < end; ++at) {
    if (address[at] == '/') return false;
  }
  return true;
}

bool matchStarSegments(PatternText pattern, std::span<const StarSegment> segments,
                       std::string_view address) {
  return matchSegments(pattern, segments, address);
}

namespace {

// The bytes after which a pattern needs the whole check: a NUL, and the brackets and braces of
// sets and brace lists. A pattern without any is valid, and only its "//" is left to find.
constexpr std::array<bool, 256> needsWholeCheck() {
  std::array<bool, 256> table{};
  for (const char byte : {'\0', '[', ']', '{', '}'}) table[static_cast<unsigned char>(byte)] = true;
  return table;
}
constexpr std::array<bool, 256> kNeedsWholeCheck = needsWholeCheck();

// The shape of a pattern that begins with '/' and holds none of those bytes; nothing from the
// first one it holds. One look-up per byte.
std::optional<PatternShape> plainShape(std::string_view pattern) {
  bool doubleSlash = false;
  for (std::size_t at = 1; at < pattern.size(); ++at) {
    if (kNeedsWholeCheck[byteAt(pattern, at)]) return std::nullopt;
    doubleSlash |= pattern[at] == '/' && pattern[at - 1] == '/';
  }
  return PatternShape{false, doubleSlash};
}

}  // namespace

PatternCheck checkPatternText(std::string_view pattern) {
  const auto refused = [](ErrorCode code, std::size_t at, char byte) {
    return PatternCheck{PatternFault{code, at, byte}, {}};
  };
  if (pattern.empty() || pattern[0] != '/') {
    return refused(ErrorCode::PatternWithoutSlash, 0, pattern.empty() ? '\0' : pattern[0]);
  }
  if (const std::optional<PatternShape> plain = plainShape(pattern)) {
    return PatternCheck{std::nullopt, *plain};
  }
  if (const std::size_t nul = findByte(pattern, '\0'); nul != kNone) {
    return refused(ErrorCode::PatternHoldsNul, nul, '\0');
  }
  PatternShape shape;
  std::size_t partStart = 1;
  bool partHoldsBraces = false;
  for (std::size_t at = 1; at <= pattern.size();) {
    if (at == pattern.size() || pattern[at] == '/') {
      if (partHoldsBraces && at - partStart > kMaxBracePartSize) {
        return refused(ErrorCode::PatternBracePartTooLong, partStart, pattern[partStart]);
      }
      if (at == partStart && at < pattern.size()) shape.HoldsDoubleSlash = true;
      partStart = ++at;
      partHoldsBraces = false;
      continue;
    }
    switch (pattern[at]) {
      case '[': {
        const SetReading set = readSet(pattern, at, 0);
        if (set.Fault) return PatternCheck{set.Fault, {}};
        at = set.End;
        break;
      }
      case '{':
        partHoldsBraces = true;
        shape.HoldsBraces = true;
        if (auto fault = braceFault(pattern, at, at)) return PatternCheck{fault, {}};
        break;
      case ']':
        return refused(ErrorCode::PatternUnopenedSet, at, ']');
      case '}':
        return refused(ErrorCode::PatternUnopenedBrace, at, '}');
      default:
        ++at;
        break;
    }
  }
  return PatternCheck{std::nullopt, shape};
}

// Every pattern error's message is made here; result.h lists them beside their codes.
[[gnu::cold]] Error patternError(const PatternFault& fault) {
  try {
    const std::string at = std::to_string(fault.Offset);
    const std::string quoted = std::string("'") + fault.Byte + "' at byte " + at;
    std::string what;
    switch (fault.Code) {
      case ErrorCode::PatternWithoutSlash:
        return Error{fault.Code, "OSC address pattern does not begin with '/'"};
      case ErrorCode::PatternHoldsNul:
        what = "NUL at byte " + at;
        break;
      case ErrorCode::PatternSetNotClosed:
      case ErrorCode::PatternBraceNotClosed:
        what = quoted + " is not closed in its part";
        break;
      case ErrorCode::PatternEmptySet:
        what = "empty set at byte " + at;
        break;
      case ErrorCode::PatternReversedRange:
        what = "range at byte " + at + " runs backwards";
        break;
      case ErrorCode::PatternNestedSet:
        what = quoted + " inside a set";
        break;
      case ErrorCode::PatternNestedBrace:
      case ErrorCode::PatternWildcardInBraces:
        what = quoted + " inside braces";
        break;
      case ErrorCode::PatternUnopenedSet:
        what = quoted + " closes no '['";
        break;
      case ErrorCode::PatternUnopenedBrace:
        what = quoted + " closes no '{'";
        break;
      default:  // ErrorCode::PatternBracePartTooLong
        what = "part with braces at byte " + at + " is longer than " +
               std::to_string(kMaxBracePartSize) + " bytes";
        break;
    }
    return Error{fault.Code, "OSC address pattern: " + what};
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

namespace {

bool matchChecked(PatternText pattern, PatternShape shape, std::string_view address,
                  PatternOptions options, Matcher matcher) {
  const bool acrossParts = options.DoubleSlashWildcard && shape.HoldsDoubleSlash;
  if (matcher == Matcher::Fastest && !acrossParts) {
    if (!shape.HoldsBraces) return matchWithoutBraces(pattern, address);
    const BoundedSearch::Outcome outcome = BoundedSearch(pattern, address).run();
    if (outcome != BoundedSearch::Unknown) return outcome == BoundedSearch::Match;
  }
  if (address.empty() || address[0] != '/') return false;
  const PatternText parts = partOf(pattern, 1, pattern.Bytes.size());
  const std::string_view addressParts = address.substr(1);
  return acrossParts ? matchAcrossParts(parts, addressParts, matcher)
                     : matchPartByPart(parts, addressParts, matcher);
}

}  // namespace

std::size_t starSegments(std::string_view pattern, std::span<StarSegment> out) {
  if (pattern.size() > std::numeric_limits<std::uint32_t>::max()) return 0;
  const auto offset = [](std::size_t at) { return static_cast<std::uint32_t>(at); };
  std::size_t count = 0;
  StarSegment segment{0, 0, 0};
  for (std::size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '{') return 0;
    if (pattern[at] == '*') {
      if (count == out.size()) return 0;
      out[count++] = segment;  // empty between two '*': it matches nothing, and fits
      segment = StarSegment{offset(at + 1), offset(at + 1), 0};
      ++at;
      continue;
    }
    at = pattern[at] == '[' ? readSet(pattern, at, 0).End : at + 1;
    segment.End = offset(at);
    ++segment.Width;
  }
  if (count == out.size()) return 0;
  out[count++] = segment;
  return count;
}

bool matchPrepared(PatternText pattern, std::span<const StarSegment> segments, PatternShape shape,
                   std::string_view address, PatternOptions options) {
  if (!segments.empty()) return matchStarSegments(pattern, segments, address);
  return matchCheckedPattern(pattern, shape, address, options);
}

PreparedPattern::PreparedPattern(std::string_view pattern, PatternShape shape,
                                 PatternOptions options)
    : text_{pattern}, shape_(shape), options_(options) {
  if (pattern.size() > runs_.size()) return;
  literalRuns(pattern, std::span(runs_).first(pattern.size()));
  text_.Runs = runs_.data();
  if (!shape.HoldsBraces && !(options.DoubleSlashWildcard && shape.HoldsDoubleSlash)) {
    segmentCount_ = starSegments(pattern, segments_);
  }
}

[[gnu::flatten]] bool PreparedPattern::matches(std::string_view address) const {
  return matchPrepared(text_, std::span(segments_).first(segmentCount_), shape_, address, options_);
}

void literalRuns(std::string_view pattern, std::span<std::uint8_t> runs) {
  std::size_t run = 0;
  for (std::size_t at = pattern.size(); at-- > 0;) {
    const char token = pattern[at];
    const bool special = token == '*' || token == '?' || token == '[' || token == '{';
    run = special ? 0 : std::min<std::size_t>(run + 1, 255);
    runs[at] = static_cast<std::uint8_t>(run);
  }
}

bool matchCheckedPattern(PatternText pattern, PatternShape shape, std::string_view address,
                         PatternOptions options) {
  return matchChecked(pattern, shape, address, options, Matcher::Fastest);
}

bool matchWithStatesOnly(std::string_view pattern, std::string_view address,
                         PatternOptions options) {
  const PatternCheck check = checkPatternText(pattern);
  return !check.Fault && matchChecked({pattern}, check.Shape, address, options, Matcher::States);
}

}  // namespace detail

namespace {

// The pattern's brace lists written out, each choice of theirs in turn, when the result is small
// enough: then a match is one of several brace-free matches, each a few comparisons.
class Expander {
 public:
  Expander(std::string_view pattern, std::size_t budget) : pattern_(pattern), budget_(budget) {}

  // Appends the expansions; false (and whatever was appended is to be dropped) when they do not
  // fit the budget.
  bool run(std::string& text, std::vector<detail::Expansion>& expansions) {
    std::vector<std::string_view> pieces;  // literal, list, literal, list, ..., literal
    std::size_t start = 0;
    for (std::size_t at = 0; at < pattern_.size();) {
      if (pattern_[at] == '[') {
        at = detail::setEnd(pattern_, at);
      } else if (pattern_[at] == '{') {
        const std::size_t close = pattern_.find('}', at);
        pieces.push_back(pattern_.substr(start, at - start));
        pieces.push_back(pattern_.substr(at + 1, close - at - 1));
        start = at = close + 1;
      } else {
        ++at;
      }
    }
    pieces.push_back(pattern_.substr(start));
    std::string written;
    return write(pieces, 0, written, text, expansions);
  }

 private:
  bool write(const std::vector<std::string_view>& pieces, std::size_t piece, std::string& written,
             std::string& text, std::vector<detail::Expansion>& expansions) {
    const std::size_t mark = written.size();
    written.append(pieces[piece]);
    if (piece + 1 == pieces.size()) {
      if (text.size() + written.size() > budget_ ||
          text.size() + written.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      const auto begin = static_cast<std::uint32_t>(text.size());
      text.append(written);
      expansions.push_back({begin, static_cast<std::uint32_t>(text.size()), 0, 0});
    } else {
      const std::string_view list = pieces[piece + 1];
      for (std::size_t choice = 0;;) {
        const std::size_t comma = std::min(list.find(',', choice), list.size());
        const std::size_t before = written.size();
        written.append(list.substr(choice, comma - choice));
        if (!write(pieces, piece + 2, written, text, expansions)) return false;
        written.resize(before);
        if (comma == list.size()) break;
        choice = comma + 1;
      }
    }
    written.resize(mark);
    return true;
  }

  std::string_view pattern_;
  std::size_t budget_;
};

}  // namespace

AddressPattern::AddressPattern(std::string_view text, detail::PatternShape shape,
                               PatternOptions options)
    : text_(text), runs_(text.size(), 0), shape_(shape), options_(options) {
  detail::literalRuns(text_, runs_);
  if (options.DoubleSlashWildcard && shape.HoldsDoubleSlash) return;
  if (!shape.HoldsBraces) {
    segments_.resize(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '*')) + 1);
    segments_.resize(detail::starSegments(text_, segments_));
    return;
  }
  const std::size_t budget = 8 * text_.size() + 256;
  if (!Expander(text_, budget).run(expanded_, expansions_)) {
    expanded_.clear();
    expansions_.clear();
    return;
  }
  expandedRuns_.resize(expanded_.size());
  detail::literalRuns(expanded_, expandedRuns_);
  for (detail::Expansion& expansion : expansions_) {
    const std::string_view written =
        std::string_view(expanded_).substr(expansion.Begin, expansion.End - expansion.Begin);
    const std::size_t first = expandedSegments_.size();
    expandedSegments_.resize(
        first + static_cast<std::size_t>(std::count(written.begin(), written.end(), '*')) + 1);
    const std::size_t count =
        detail::starSegments(written, std::span(expandedSegments_).subspan(first));
    expandedSegments_.resize(first + count);
    expansion.FirstSegment = static_cast<std::uint32_t>(first);
    expansion.Segments = static_cast<std::uint32_t>(count);
  }
  if (expanded_.size() + expandedRuns_.size() + 12 * expandedSegments_.size() > budget) {
    expanded_.clear();
    expandedRuns_.clear();
    expandedSegments_.clear();
    expansions_.clear();
  }
}

// The usual patterns (star segments, or a few brace lists written out) are matched inline, with
// nothing else in this function: the rarer matchers stay out of line, so that an everyday match
// does not pay for saving the registers they need.
namespace {
[[gnu::noinline]] bool matchRarely(detail::PatternText pattern, detail::PatternShape shape,
                                   std::string_view address, PatternOptions options) {
  return detail::matchCheckedPattern(pattern, shape, address, options);
}
}  // namespace

bool AddressPattern::matches(std::string_view address) const {
  if (!segments_.empty()) {
    return detail::matchSegments({text_, runs_.data()}, segments_, address);
  }
  if (!expansions_.empty()) {
    for (const detail::Expansion& expansion : expansions_) {
      const detail::PatternText written{
          std::string_view(expanded_).substr(expansion.Begin, expansion.End - expansion.Begin),
          expandedRuns_.data() + expansion.Begin};
      const std::span<const detail::StarSegment> segments =
          std::span(expandedSegments_).subspan(expansion.FirstSegment, expansion.Segments);
      if (detail::matchSegments(written, segments, address)) return true;
    }
    return false;
  }
  return matchRarely({text_, runs_.data()}, shape_, address, options_);
}

Result<AddressPattern> AddressPattern::compile(std::string_view pattern, PatternOptions options) {
  const detail::PatternCheck check = detail::checkPatternText(pattern);
  if (check.Fault) return detail::patternError(*check.Fault);
  try {
    return AddressPattern(pattern, check.Shape, options);
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

Status checkPattern(std::string_view pattern) {
  const detail::PatternCheck check = detail::checkPatternText(pattern);
  if (check.Fault) return detail::patternError(*check.Fault);
  return success();
}

[[gnu::flatten]] bool patternMatches(std::string_view pattern, std::string_view address,
                                     PatternOptions options) {
  // A refused pattern matches nothing, so a pattern without braces is matched first and checked
  // only when it matches: that matcher reads any bytes safely (a faulty set holds no member, and
  // each retry takes one more byte of the address), and it is the one the check would choose.
  if (pattern.find('{') == std::string_view::npos &&
      !(options.DoubleSlashWildcard && pattern.find("//") != std::string_view::npos)) {
    return detail::matchWithoutBraces({pattern}, address) &&
           !detail::checkPatternText(pattern).Fault;
  }
  const detail::PatternCheck check = detail::checkPatternText(pattern);
  // One match: preparing the pattern's tables would cost more than it saves.
  return !check.Fault && detail::matchCheckedPattern({pattern}, check.Shape, address, options);
}

}  // namespace tessera
