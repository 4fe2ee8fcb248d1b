// Compares the library's pattern checker and matchers (the compiled pattern, the match from the
// text, the prepared pattern of the dispatcher, and the set of states alone) with each other and
// with a reference written here from the rules alone: a parser that splits the pattern into parts
// and tokens, and a matcher that tries every choice by recursion. The reference is slow on purpose
// (it back-tracks), so inputs are short and a search that runs past its step budget is not
// compared.
//
// Input layout: byte 0 holds the options (bit 0: the "//" wildcard), byte 1 the pattern's
// length (taken modulo what is left); the pattern follows, and the rest is the address.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern_match.h"
#include "tessera/pattern.h"

namespace {

using tessera::ErrorCode;

// Prints both inputs in hex, since either may hold NULs or unprintable bytes, then aborts, which
// is how a finding is signalled. The cast to unsigned char keeps a byte such as 0x80 from being
// sign-extended and printed as ffffff80.
[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view address) {
  std::fprintf(stderr, "%s\npattern (%zu bytes): ", what, pattern.size());
  for (const char c : pattern) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\naddress (%zu bytes): ", address.size());
  for (const char c : address) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

// --- the reference ------------------------------------------------------------------------------

struct Token {
  // AnyByte and AnyRun use none of the fields below. Part is a list of these tokens, and an empty
  // list stands for a part with nothing between its slashes.
  enum Kind { Byte, AnyByte, AnyRun, Set, Choice } What = Byte;
  unsigned char Value = 0;                                      // Byte
  bool Negated = false;                                         // Set
  std::vector<std::pair<unsigned char, unsigned char>> Ranges;  // Set: single bytes are a-a
  std::vector<std::string> Choices;                             // Choice
};
using Part = std::vector<Token>;

struct Fault {
  ErrorCode Code;
  // Counted from 0 at the start of the whole pattern, not of the part.
  std::size_t Offset;
};

// The parts of a pattern, or its first fault: the pattern must begin with '/', may hold no NUL,
// and its parts are read one by one, left to right.
struct Parsed {
  // After a fault this holds just the parts read before it, so Problem must be tested first.
  std::vector<Part> Parts;
  std::optional<Fault> Problem;
};

// Turns one part into tokens. `base` is the offset of the part's first byte in the pattern, so in
// "/a/[b" the second part has base 3 and its unclosed set is reported at 3. On a fault, `part`
// keeps the tokens read so far.
std::optional<Fault> parsePart(std::string_view text, std::size_t base, Part& part) {
  bool braces = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Token token;
    token.What = Token::Byte;
    if (c == '?') {
      token.What = Token::AnyByte;
    } else if (c == '*') {
      token.What = Token::AnyRun;
    } else if (c == ']') {
      return Fault{ErrorCode::PatternUnopenedSet, base + i};
    } else if (c == '}') {
      return Fault{ErrorCode::PatternUnopenedBrace, base + i};
    } else if (c == '[') {
      token.What = Token::Set;
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        token.Negated = true;
        ++j;
      }
      // Tested once, before the members are read, so both "[]" and "[!]" are empty sets and ']'
      // can never be a member.
      if (j < text.size() && text[j] == ']') return Fault{ErrorCode::PatternEmptySet, base + i};
      for (;;) {
        if (j >= text.size()) return Fault{ErrorCode::PatternSetNotClosed, base + i};
        if (text[j] == ']') break;
        if (text[j] == '[') return Fault{ErrorCode::PatternNestedSet, base + j};
        const auto low = static_cast<unsigned char>(text[j]);
        // A '-' makes a range only between two members: "[a-c]" is one range, while "[a-]" holds
        // 'a' and '-', and "[-a]" holds '-' and 'a'.
        const bool range = j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']';
        if (!range) {
          token.Ranges.emplace_back(low, low);
          ++j;
          continue;
        }
        // Must come before the order test: in "[z-[" the '[' is also lower than 'z', and the fault
        // would otherwise be a reversed range at 'z'.
        if (text[j + 2] == '[') return Fault{ErrorCode::PatternNestedSet, base + j + 2};
        const auto high = static_cast<unsigned char>(text[j + 2]);
        if (high < low) return Fault{ErrorCode::PatternReversedRange, base + j};
        token.Ranges.emplace_back(low, high);
        j += 3;
      }
      // Leaves i on the closing bracket; the loop's own increment steps past it.
      i = j;
    } else if (c == '{') {
      braces = true;
      token.What = Token::Choice;
      std::string choice;
      std::size_t j = i + 1;
      for (;; ++j) {
        // An unclosed brace is reported at its '{', whereas a byte not allowed inside is reported
        // at its own place.
        if (j >= text.size()) return Fault{ErrorCode::PatternBraceNotClosed, base + i};
        const char d = text[j];
        if (d == '}') break;
        if (d == '{') return Fault{ErrorCode::PatternNestedBrace, base + j};
        if (d == '*' || d == '?' || d == '[' || d == ']') {
          return Fault{ErrorCode::PatternWildcardInBraces, base + j};
        }
        if (d == ',') {
          token.Choices.push_back(choice);
          choice.clear();
        } else {
          choice += d;
        }
      }
      // The last choice has no comma after it. It is kept even when empty, so "{}" has one empty
      // choice and "{a,}" has "a" and "".
      token.Choices.push_back(choice);
      i = j;
    } else {
      token.Value = static_cast<unsigned char>(c);
    }
    part.push_back(std::move(token));
  }
  // Only a part with braces has this limit. It is tested after the whole part is read, so a syntax
  // fault anywhere in the part is reported first.
  if (braces && text.size() > tessera::kMaxBracePartSize) {
    return Fault{ErrorCode::PatternBracePartTooLong, base};
  }
  return std::nullopt;
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// views point into the caller's text.
std::vector<std::string_view> split(std::string_view rest) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    rest.remove_prefix(slash + 1);
  }
}

Parsed parse(std::string_view pattern) {
  Parsed parsed;
  if (pattern.empty() || pattern[0] != '/') {
    parsed.Problem = Fault{ErrorCode::PatternWithoutSlash, 0};
    return parsed;
  }
  // The whole pattern is searched before any part is read, so a NUL at the end is reported even
  // when an earlier byte has a fault of its own.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\0') {
      parsed.Problem = Fault{ErrorCode::PatternHoldsNul, i};
      return parsed;
    }
  }
  std::size_t base = 1;
  for (const std::string_view text : split(pattern.substr(1))) {
    Part part;
    if (auto fault = parsePart(text, base, part)) {
      parsed.Problem = fault;
      return parsed;
    }
    parsed.Parts.push_back(std::move(part));
    // The extra 1 is the slash that split removed: in "/ab/c" the bases are 1 and 1 + 2 + 1 = 4.
    base += text.size() + 1;
  }
  return parsed;
}

// Back-tracking search with a step budget; nullopt when the budget runs out.
class Reference {
 public:
  // The step count is never reset, so each object has one budget for all its calls.
  std::optional<bool> matches(const std::vector<Part>& pattern, std::string_view address,
                              bool doubleSlash) {
    if (address.empty() || address[0] != '/') return false;
    const std::vector<std::string_view> parts = split(address.substr(1));
    const bool found = matchParts(pattern, 0, parts, 0, doubleSlash);
    // A search cut short also returns false, which must not be taken for a real mismatch.
    if (steps_ > kBudget) return std::nullopt;
    return found;
  }

 private:
  static constexpr long kBudget = 200'000;

  bool matchParts(const std::vector<Part>& pattern, std::size_t p,
                  const std::vector<std::string_view>& address, std::size_t a, bool doubleSlash) {
    if (++steps_ > kBudget) return false;
    if (p == pattern.size()) return a == address.size();
    // An empty part with another after it comes from "//" and may skip any number of address
    // parts, none included: "//b" matches "/b" and "/x/y/b". An empty last part comes from a
    // trailing slash and matches only an empty address part.
    if (doubleSlash && pattern[p].empty() && p + 1 < pattern.size()) {
      for (std::size_t skip = a; skip <= address.size(); ++skip) {
        if (matchParts(pattern, p + 1, address, skip, doubleSlash)) return true;
      }
      return false;
    }
    // The bound is tested before address[a] is read. Tokens see one address part at a time, so no
    // wildcard in a part can cross a slash.
    return a < address.size() && matchTokens(pattern[p], 0, address[a], 0) &&
           matchParts(pattern, p + 1, address, a + 1, doubleSlash);
  }

  bool matchTokens(const Part& part, std::size_t t, std::string_view text, std::size_t at) {
    if (++steps_ > kBudget) return false;
    if (t == part.size()) return at == text.size();
    const Token& token = part[t];
    switch (token.What) {
      case Token::AnyRun:
        // Tries every length from the empty run to the rest of the text; `at` never passes
        // text.size().
        for (std::size_t end = at; end <= text.size(); ++end) {
          if (matchTokens(part, t + 1, text, end)) return true;
        }
        return false;
      case Token::Choice:
        // A choice that fits is not final: for "{a,ab}c" on "abc", "a" leaves "bc" and fails, then
        // "ab" succeeds.
        for (const std::string& choice : token.Choices) {
          if (text.substr(at).starts_with(choice) &&
              matchTokens(part, t + 1, text, at + choice.size())) {
            return true;
          }
        }
        return false;
      default:
        break;
    }
    // The remaining kinds each take exactly one byte, so even a negated set fails at the end of
    // the text.
    if (at >= text.size()) return false;
    const auto byte = static_cast<unsigned char>(text[at]);
    bool one = true;
    if (token.What == Token::Byte) {
      one = byte == token.Value;
    } else if (token.What == Token::Set) {
      bool in = false;
      for (const auto& [low, high] : token.Ranges) in = in || (low <= byte && byte <= high);
      // For "[!a-c]" and 'b', `in` and Negated are both true, so the byte is refused.
      one = in != token.Negated;
    }
    return one && matchTokens(part, t + 1, text, at + 1);
  }

  long steps_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // At least two bytes are needed for the header, which also keeps the divisor below from being 0.
  if (size < 2 || size > 200) return 0;
  const tessera::PatternOptions options{(data[0] & 1) != 0};
  // Gives 0 to size - 2, the number of bytes after the header. With size 10 and a length byte of
  // 20, 20 % 9 = 2, leaving 6 bytes of address.
  const std::size_t patternSize = data[1] % (size - 1);
  const std::string_view pattern(reinterpret_cast<const char*>(data + 2), patternSize);
  const std::string_view address(reinterpret_cast<const char*>(data + 2 + patternSize),
                                 size - 2 - patternSize);

  const Parsed reference = parse(pattern);
  const tessera::Result<tessera::AddressPattern> compiled =
      tessera::AddressPattern::compile(pattern, options);
  const tessera::Status checked = tessera::checkPattern(pattern);
  if (compiled.ok() != !reference.Problem)
    fail("compile and the reference disagree", pattern, address);
  if (checked.ok() != compiled.ok()) fail("checkPattern and compile disagree", pattern, address);

  // Run on refused patterns too, because those must match nothing.
  const bool direct = tessera::patternMatches(pattern, address, options);
  if (reference.Problem) {
    const tessera::Error& error = compiled.error();
    if (error.Code != reference.Problem->Code)
      fail("another fault than the reference's", pattern, address);
    if (error != checked.error()) fail("checkPattern gives another error", pattern, address);
    // Error has its offset checked through the message text; PatternWithoutSlash is exempt from
    // this check.
    const std::string at = " byte " + std::to_string(reference.Problem->Offset);
    if (error.Code != ErrorCode::PatternWithoutSlash &&
        error.Message.find(at) == std::string::npos) {
      fail("the error names another byte than the reference's", pattern, address);
    }
    if (direct) fail("a refused pattern matched", pattern, address);
    return 0;
  }

  const bool matched = compiled.value().matches(address);
  if (matched != direct) fail("patternMatches and matches disagree", pattern, address);
  const tessera::detail::PatternCheck check = tessera::detail::checkPatternText(pattern);
  if (tessera::detail::PreparedPattern(pattern, check.Shape, options).matches(address) != matched) {
    fail("the prepared pattern (as dispatch uses it) and matches disagree", pattern, address);
  }
  if (tessera::detail::matchWithStatesOnly(pattern, address, options) != matched) {
    fail("the set of states alone and matches disagree", pattern, address);
  }
  // A new object for each input, so that the search starts with its full budget.
  Reference judge;
  const std::optional<bool> expected =
      judge.matches(reference.Parts, address, options.DoubleSlashWildcard);
  if (expected && *expected != matched)
    fail("the match and the reference disagree", pattern, address);
  return 0;
}
