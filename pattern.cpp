// The pattern checker and matcher. Both read the pattern's text as it is; the matcher never
// back-tracks into a choice it has already made:
//  - a part without braces is matched like a shell word, keeping only the last '*' seen and
//    where it began to match: at most (pattern part bytes) x (address part bytes) steps;
//  - a part with braces is run as a set of states, one bit per byte of the part, over the
//    address part's bytes one at a time: the same bound, with the bits on the stack;
//  - with the "//" wildcard, parts are matched the way the first case matches bytes, a whole
//    part standing for a byte and an empty part for '*'.
#include <array>
#include <bit>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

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

// A set "[...]" read from its '[' at text[open]: one past its ']', whether `byte` is a member,
// or the first fault inside it. The checker and the matcher read sets through this one
// function, so they cannot disagree on what a set holds.
struct SetReading {
  std::size_t End = 0;
  bool Member = false;
  std::optional<PatternFault> Fault;
};

SetReading readSet(std::string_view text, std::size_t open, unsigned char byte) {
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

// A part without braces. On a mismatch, the last '*' takes one more byte and the rest of the
// pattern starts again after it; an earlier '*' never needs to, since whatever it would take
// the last one can take as well.
bool matchWithoutBraces(std::string_view pattern, std::string_view address) {
  std::size_t p = 0;
  std::size_t a = 0;
  std::size_t starP = kNone;
  std::size_t starA = 0;
  while (a < address.size()) {
    if (p < pattern.size()) {
      const unsigned char token = byteAt(pattern, p);
      if (token == '*') {
        starP = p++;
        starA = a;
        continue;
      }
      std::size_t next = p + 1;
      bool matched;
      if (token == '?') {
        matched = true;
      } else if (token == '[') {
        const SetReading set = readSet(pattern, p, byteAt(address, a));
        matched = set.Member;
        next = set.End;
      } else {
        matched = token == byteAt(address, a);
      }
      if (matched) {
        p = next;
        ++a;
        continue;
      }
    }
    if (starP == kNone) return false;
    p = starP + 1;
    a = ++starA;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a part holds a brace list (a '{' in a set is a member, not a list).
bool holdsBraces(std::string_view part) {
  if (part.find('{') == kNone) return false;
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

bool matchPart(std::string_view pattern, std::string_view address) {
  return holdsBraces(pattern) ? matchWithBraces(pattern, address)
                              : matchWithoutBraces(pattern, address);
}

// Parts of the text after an address's leading '/': a part starts at an offset and ends at the
// next '/' or at the end; past the last part comes size() + 1.
std::size_t partEnd(std::string_view text, std::size_t start) {
  const std::size_t slash = text.find('/', start);
  return slash == kNone ? text.size() : slash;
}
std::size_t nextPart(std::string_view text, std::size_t start) {
  const std::size_t end = partEnd(text, start);
  return end == text.size() ? text.size() + 1 : end + 1;
}
std::string_view partAt(std::string_view text, std::size_t start) {
  return text.substr(start, partEnd(text, start) - start);
}

// The same number of parts, each matching its own.
bool matchPartByPart(std::string_view pattern, std::string_view address) {
  std::size_t p = 0;
  std::size_t a = 0;
  for (;;) {
    const std::size_t patternEnd = partEnd(pattern, p);
    const std::size_t addressEnd = partEnd(address, a);
    if (!matchPart(pattern.substr(p, patternEnd - p), address.substr(a, addressEnd - a))) {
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
bool matchAcrossParts(std::string_view pattern, std::string_view address) {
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
      if (matchPart(partAt(pattern, p), partAt(address, a))) {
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

std::optional<PatternFault> findPatternFault(std::string_view pattern) {
  if (pattern.empty() || pattern[0] != '/') {
    return PatternFault{ErrorCode::PatternWithoutSlash, 0, pattern.empty() ? '\0' : pattern[0]};
  }
  if (const std::size_t nul = pattern.find('\0'); nul != kNone) {
    return PatternFault{ErrorCode::PatternHoldsNul, nul, '\0'};
  }
  std::size_t partStart = 1;
  bool partHoldsBraces = false;
  for (std::size_t at = 1; at <= pattern.size();) {
    if (at == pattern.size() || pattern[at] == '/') {
      if (partHoldsBraces && at - partStart > kMaxBracePartSize) {
        return PatternFault{ErrorCode::PatternBracePartTooLong, partStart, pattern[partStart]};
      }
      partStart = ++at;
      partHoldsBraces = false;
      continue;
    }
    switch (pattern[at]) {
      case '[': {
        const SetReading set = readSet(pattern, at, 0);
        if (set.Fault) return set.Fault;
        at = set.End;
        break;
      }
      case '{':
        partHoldsBraces = true;
        if (auto fault = braceFault(pattern, at, at)) return fault;
        break;
      case ']':
        return PatternFault{ErrorCode::PatternUnopenedSet, at, ']'};
      case '}':
        return PatternFault{ErrorCode::PatternUnopenedBrace, at, '}'};
      default:
        ++at;
        break;
    }
  }
  return std::nullopt;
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

bool matchCheckedPattern(std::string_view pattern, std::string_view address,
                         PatternOptions options) {
  if (address.empty() || address[0] != '/') return false;
  const std::string_view patternParts = pattern.substr(1);
  const std::string_view addressParts = address.substr(1);
  if (options.DoubleSlashWildcard && pattern.find("//") != kNone) {
    return matchAcrossParts(patternParts, addressParts);
  }
  return matchPartByPart(patternParts, addressParts);
}

}  // namespace detail

AddressPattern::AddressPattern(std::string_view text, PatternOptions options)
    : text_(text), options_(options) {}

Result<AddressPattern> AddressPattern::compile(std::string_view pattern, PatternOptions options) {
  if (const auto fault = detail::findPatternFault(pattern)) return detail::patternError(*fault);
  try {
    return AddressPattern(pattern, options);
  } catch (const std::bad_alloc&) {
    return detail::outOfMemory();
  }
}

bool AddressPattern::matches(std::string_view address) const {
  return detail::matchCheckedPattern(text_, address, options_);
}

Status checkPattern(std::string_view pattern) {
  if (const auto fault = detail::findPatternFault(pattern)) return detail::patternError(*fault);
  return success();
}

bool patternMatches(std::string_view pattern, std::string_view address, PatternOptions options) {
  return !detail::findPatternFault(pattern) &&
         detail::matchCheckedPattern(pattern, address, options);
}

}  // namespace tessera
