/*
 * Checks address patterns by tables of pattern, address and expected answer. A row goes through
 * AddressPattern::compile and matches, through patternMatches, which works from the text, and
 * through detail::matchWithStatesOnly, and the answers have to agree; refused patterns go through
 * checkPattern as well. The hard cases serve twice: they are run as tests and compared with the
 * table in the guide, so a change to one needs the same change in the other. Further tests cover
 * error texts, size limits, allocation and inputs with very many ways to match.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_hooks.h"
#include "pattern_match.h"
#include "tessera/pattern.h"

namespace tessera {
namespace {

using namespace std::string_literals;  // "/a\0b"s keeps its NUL

// The pieces one after another (GCC 12 warns wrongly on "literal" + std::string(n, c)).
std::string join(std::initializer_list<std::string_view> pieces) {
  // The pieces are views that may point at temporaries of the caller's expression. The result owns
  // its bytes, so it can outlive them.
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

// Refused is kept apart from NoMatch because it is decided without an address: the pattern does
// not compile, so there is nothing to match with.
enum class Answer { Match, NoMatch, Refused };

// The hard cases: where matchers disagree, or where a careless one goes wrong. docs/patterns.md
// publishes this table; a test below checks that the two agree.
struct HardCase {
  // A std::string and not a pointer, so that patterns and addresses carry their length and can be
  // joined into the trace and the table rows.
  std::string Pattern;
  std::string Address;  // empty for a refused pattern
  bool DoubleSlash;     // PatternOptions::DoubleSlashWildcard
  Answer Expected;
  // Shown in the trace when a row fails. The comparison with the guide stops after four cells, so
  // this wording may differ from the page.
  const char* Why;
};

// The order counts, since the guide's rows are compared with these one by one. Two rows to trace:
// "/ab*ba" needs "ab" at the start and "ba" at the end, four bytes in all, so "/abba" matches with
// nothing left for the star, and "/aba" fails because its one "b" and last "a" cannot serve both
// pieces. "/{ab,a}c" on "/ac" fails with the choice "ab" and matches with "a", so a matcher may
// not stop at the first choice.
const std::vector<HardCase> kHardCases = {
    {"/foo/*", "/foo/bar/baz", false, Answer::NoMatch, "`*` never matches `/`"},
    {"/foo/*", "/foo/bar", false, Answer::Match, "`*` matches a whole part"},
    {"/foo/*", "/foo", false, Answer::NoMatch, "two parts against one"},
    {"/foo/*", "/foo/", false, Answer::Match, "`*` matches the empty last part"},
    {"/a?c", "/a/c", false, Answer::NoMatch, "`?` never matches `/`"},
    {"/foo", "/foobar", false, Answer::NoMatch, "the whole part must match, not a prefix"},
    {"/a//b", "/a//b", false, Answer::Match, "off: `//` is an empty part, matched by one"},
    {"/a//b", "/a/x/b", false, Answer::NoMatch, "off: an empty part matches only an empty part"},
    {"/a//b", "/a/b", true, Answer::Match, "on: `//` stands for any parts, none included"},
    {"/a//b", "/a/x/y/b", true, Answer::Match, "on: `//` stands for any number of parts"},
    {"//b", "/x/y/b", true, Answer::Match, "on: a leading `//` reaches any depth"},
    {"/a//b", "/a/x/c", true, Answer::NoMatch, "on: the parts after `//` must still match"},
    {"/a/", "/a/x", true, Answer::NoMatch, "on: a single trailing `/` is no wildcard"},
    {"/[!abc]", "/d", false, Answer::Match, "`[!...]` is any byte not in the set"},
    {"/[!abc]", "/b", false, Answer::NoMatch, "`[!...]` excludes its members"},
    {"/[!abc]", "/", false, Answer::NoMatch, "a set always takes one byte"},
    {"/[a!]", "/!", false, Answer::Match, "`!` after the first place is itself"},
    {"/[a-]", "/-", false, Answer::Match, "a `-` last in a set is itself"},
    {"/[a-]", "/b", false, Answer::NoMatch, "`[a-]` is `a` or `-`, no range"},
    {"/[-a]", "/-", false, Answer::Match, "a `-` first in a set is itself"},
    {"/[!-a]", "/-", false, Answer::NoMatch, "`[!-a]` excludes `-` and `a`"},
    {"/[z-a]", "", false, Answer::Refused, "a range that runs backwards is refused"},
    {"/[]", "", false, Answer::Refused, "an empty set is refused"},
    {"/[!]", "", false, Answer::Refused, "a set of every byte but none is refused"},
    {"/[*?]", "/*", false, Answer::Match, "`*` and `?` in a set are themselves"},
    {"/[*?]", "/a", false, Answer::NoMatch, "... and nothing else"},
    {"/{}", "/", false, Answer::Match, "`{}` offers only the empty string"},
    {"/x{}y", "/xy", false, Answer::Match, "`{}` takes nothing"},
    {"/{a,}", "/", false, Answer::Match, "`{a,}`: `a` or the empty string"},
    {"/{,a}b", "/ab", false, Answer::Match, "`{,a}`: the empty string or `a`"},
    {"/{ab,a}c", "/ac", false, Answer::Match, "every choice is tried, not only the first"},
    {"/{start,stop}", "/st", false, Answer::NoMatch, "a choice must match whole"},
    {"/[a[b]]", "", false, Answer::Refused, "a `[` inside a set is refused"},
    {"/[ab", "", false, Answer::Refused, "an unclosed `[` is refused"},
    {"/[a/b]", "", false, Answer::Refused, "a set cannot hold `/`: it ends with its part"},
    {"/{a,b", "", false, Answer::Refused, "an unclosed `{` is refused"},
    {"/{a,{b}}", "", false, Answer::Refused, "a `{` inside braces is refused"},
    {"/{a*,b}", "", false, Answer::Refused, "braces hold literal strings: `*` there is refused"},
    {"/a]", "", false, Answer::Refused, "a `]` that closes nothing is refused"},
    {"/a}", "", false, Answer::Refused, "a `}` that closes nothing is refused"},
    {"/*bar", "/foobar", false, Answer::Match, "`*` at the start"},
    {"/foo*", "/foo", false, Answer::Match, "`*` at the end matches nothing too"},
    {"/ab*ba", "/abba", false, Answer::Match, "the pieces around `*` may meet"},
    {"/ab*ba", "/aba", false, Answer::NoMatch, "... but not overlap"},
    {"/*", "/", false, Answer::Match, "`*` alone matches the empty part"},
    {"/a**b", "/ab", false, Answer::Match, "`**` is `*`"},
    {"/a**b", "/a/b", false, Answer::NoMatch, "`**` does not cross `/` either"},
    {"/a/*/b", "/a//b", false, Answer::Match, "an empty address part is matched by `*`"},
    {"/a/?/b", "/a//b", false, Answer::NoMatch, "... but not by `?`"},
    {"/a+b", "/aab", false, Answer::NoMatch, "`+` is itself, no repetition"},
    {"/a.c", "/abc", false, Answer::NoMatch, "`.` is itself, not any byte"},
    {"/$(x)^", "/$(x)^", false, Answer::Match, "`$`, `(`, `)`, `^` are themselves"},
    {"/a\\*", "/a\\bc", false, Answer::Match, "no escapes: `\\` is itself, `*` still a wildcard"},
    {"/a,b", "/a,b", false, Answer::Match, "`,` outside braces is itself"},
    {"/ABC", "/abc", false, Answer::NoMatch, "bytes compare exactly: case counts"},
    {"/caf?", "/caf\xC3\xA9", false, Answer::NoMatch, "`?` is one byte, `é` is two"},
    {"/caf??", "/caf\xC3\xA9", false, Answer::Match, "two `?` for the two bytes of `é`"},
    {"/[\xC3\xA9]", "/\xC3\xA9", false, Answer::NoMatch,
     "a set of `é` is its two bytes, one taken"},
    {"/*", "foo", false, Answer::NoMatch, "an address without a leading `/` matches nothing"},
    {"foo", "", false, Answer::Refused, "a pattern must begin with `/`"},
};

// These words are compared with the guide's third column, so they have to stay as the page writes
// them. The same goes for the answers named below.
std::string optionName(bool doubleSlash) { return doubleSlash ? "on" : "off"; }

std::string answerName(Answer answer) {
  // There is no default label, which lets a compiler warn when a new Answer is added without its
  // word here.
  switch (answer) {
    case Answer::Match:
      return "match";
    case Answer::NoMatch:
      return "no match";
    case Answer::Refused:
      return "refused";
  }
  // Reached only by a value that is none of the enumerators; it gives every path a return value.
  return "?";
}

TEST(PatternHardCases, EachGivesItsAnswer) {
  for (const HardCase& row : kHardCases) {
    // Names the row in each failure below it, as all rows run inside one test and share the same
    // lines.
    SCOPED_TRACE("pattern \"" + row.Pattern + "\", address \"" + row.Address + "\", // " +
                 optionName(row.DoubleSlash) + ": " + row.Why);
    const Result<AddressPattern> pattern =
        AddressPattern::compile(row.Pattern, PatternOptions{row.DoubleSlash});
    if (row.Expected == Answer::Refused) {
      EXPECT_FALSE(pattern.ok());
      EXPECT_FALSE(checkPattern(row.Pattern).ok());
      // The pattern serves as its own address here, since refused rows have none. Even identical
      // text must not count as a match when the pattern is refused.
      EXPECT_FALSE(patternMatches(row.Pattern, row.Pattern, PatternOptions{row.DoubleSlash}));
      // A refused pattern has no value to match with, so the rest of the loop is not for it.
      continue;
    }
    // A fatal check, because the next lines call value(), which needs a compiled pattern.
    ASSERT_TRUE(pattern.ok()) << pattern.error().Message;
    const bool expected = row.Expected == Answer::Match;
    EXPECT_EQ(pattern.value().matches(row.Address), expected);
    EXPECT_EQ(patternMatches(row.Pattern, row.Address, PatternOptions{row.DoubleSlash}), expected);
    // A third route to the same answer. A disagreement between the routes shows up here even when
    // matches() is right.
    EXPECT_EQ(
        detail::matchWithStatesOnly(row.Pattern, row.Address, PatternOptions{row.DoubleSlash}),
        expected);
  }
}

// The published table, row for row: pattern, address, the // option and the answer.
TEST(PatternHardCases, TheGuidePublishesTheSameTable) {
  std::ifstream page(TESSERA_PATTERN_CASES);
  // The path is streamed into the message, so a page that cannot be opened is named and not
  // mistaken for an empty table.
  ASSERT_TRUE(page) << TESSERA_PATTERN_CASES;
  std::vector<std::string> published;
  bool inTable = false;
  for (std::string line; std::getline(page, line);) {
    // rfind with position 0 tests only whether the line begins with this text, so the heading may
    // have further columns. If the heading is not found, published stays empty and the final
    // comparison fails.
    if (line.rfind("| Pattern | Address | `//` wildcard | Answer |", 0) == 0) {
      inTable = true;
      // The rule line begins with '|' too and would otherwise be read as the first row.
      std::getline(page, line);  // the rule under the heading
      continue;
    }
    if (!inTable) continue;
    // The first line that is not a row ends the table, so later tables on the page are not read.
    if (line.empty() || line[0] != '|') break;
    // The first four cells: `pattern` | `address` or blank | on/off | answer.
    std::vector<std::string> cells;
    // The leading '|' is dropped, or the split would give an empty first cell and shift the others
    // by one.
    std::stringstream cellStream(line.substr(1));
    // The count is tested before the next read, so the text after the fourth cell is left alone.
    // The split knows no quoting: a pattern holding '|' would be torn into two cells, and the
    // table has none.
    for (std::string cell; cells.size() < 4 && std::getline(cellStream, cell, '|');) {
      const std::size_t first = cell.find_first_not_of(' ');
      const std::size_t last = cell.find_last_not_of(' ');
      // A cell of spaces has no first character to find and becomes empty, which is how the
      // address of a refused pattern compares equal to its empty string.
      cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
      if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
        cell = cell.substr(1, cell.size() - 2);
      }
      cells.push_back(cell);
    }
    // A row with too few cells stops the test here, before the four are indexed.
    ASSERT_EQ(cells.size(), 4u) << line;
    published.push_back(cells[0] + " | " + cells[1] + " | " + cells[2] + " | " + cells[3]);
  }
  std::vector<std::string> tested;
  for (const HardCase& row : kHardCases) {
    tested.push_back(row.Pattern + " | " + row.Address + " | " + optionName(row.DoubleSlash) +
                     " | " + answerName(row.Expected));
  }
  // Compares the whole lists, so a missing row, an extra one or a changed order fails just as a
  // wrong answer does.
  EXPECT_EQ(published, tested);
}

// --- refusals: the message names the fault and its byte --------------------------------------

struct Refusal {
  std::string Pattern;
  // Checked besides the text, so that callers can tell faults apart by code without reading the
  // message.
  ErrorCode Code;
  std::string Message;
};

TEST(PatternRefusals, NameTheFaultAndItsByte) {
  // One byte over the limit: "{a}" is 3 bytes and the run of b is 4094, together 4097 against
  // 4096. Only the part counts, not the "/x/" before it, and the message gives the byte where the
  // part begins, 3.
  const std::string tooLong = join({"/x/{a}", std::string(kMaxBracePartSize - 2, 'b')});
  // Bytes are counted from 0 with the leading '/' included: in "/x[az-a]" the set opens at byte 2
  // and the range "z-a" begins at byte 4. The rows also fix which fault wins when there are
  // several. The missing '/' comes first, then a NUL anywhere, then the first structural fault
  // from the left. A '/' ends the part even inside a set or braces, so "/a/[bc/d]" reports an
  // unclosed '[' although a ']' follows later.
  const std::vector<Refusal> refusals = {
      {"", ErrorCode::PatternWithoutSlash, "OSC address pattern does not begin with '/'"},
      {"foo/*", ErrorCode::PatternWithoutSlash, "OSC address pattern does not begin with '/'"},
      {"/ab\0c"s, ErrorCode::PatternHoldsNul, "OSC address pattern: NUL at byte 3"},
      {"a\0"s, ErrorCode::PatternWithoutSlash,
       "OSC address pattern does not begin with '/'"},  // the '/' is looked for before the NUL
      {"/[ab\0"s, ErrorCode::PatternHoldsNul,
       "OSC address pattern: NUL at byte 4"},  // found before the unclosed '['
      {"/a/[bc", ErrorCode::PatternSetNotClosed,
       "OSC address pattern: '[' at byte 3 is not closed in its part"},
      {"/a/[bc/d]", ErrorCode::PatternSetNotClosed,
       "OSC address pattern: '[' at byte 3 is not closed in its part"},
      {"/a/[b-/]", ErrorCode::PatternSetNotClosed,
       "OSC address pattern: '[' at byte 3 is not closed in its part"},
      {"/a/{b,c", ErrorCode::PatternBraceNotClosed,
       "OSC address pattern: '{' at byte 3 is not closed in its part"},
      {"/{b,c/d}", ErrorCode::PatternBraceNotClosed,
       "OSC address pattern: '{' at byte 1 is not closed in its part"},
      {"/x[]", ErrorCode::PatternEmptySet, "OSC address pattern: empty set at byte 2"},
      {"/x[!]", ErrorCode::PatternEmptySet, "OSC address pattern: empty set at byte 2"},
      {"/x[az-a]", ErrorCode::PatternReversedRange,
       "OSC address pattern: range at byte 4 runs backwards"},
      {"/x[b-a]", ErrorCode::PatternReversedRange,
       "OSC address pattern: range at byte 3 runs backwards"},  // [a-a] is taken
      {"/x[a[]", ErrorCode::PatternNestedSet, "OSC address pattern: '[' at byte 4 inside a set"},
      {"/x[a-[]", ErrorCode::PatternNestedSet, "OSC address pattern: '[' at byte 5 inside a set"},
      {"/x{a,{b}}", ErrorCode::PatternNestedBrace,
       "OSC address pattern: '{' at byte 5 inside braces"},
      {"/x{a,b*}", ErrorCode::PatternWildcardInBraces,
       "OSC address pattern: '*' at byte 6 inside braces"},
      {"/x{?}", ErrorCode::PatternWildcardInBraces,
       "OSC address pattern: '?' at byte 3 inside braces"},
      {"/x{[a]}", ErrorCode::PatternWildcardInBraces,
       "OSC address pattern: '[' at byte 3 inside braces"},
      {"/x{a]}", ErrorCode::PatternWildcardInBraces,
       "OSC address pattern: ']' at byte 4 inside braces"},
      {"/x]", ErrorCode::PatternUnopenedSet, "OSC address pattern: ']' at byte 2 closes no '['"},
      {"/x/a}", ErrorCode::PatternUnopenedBrace,
       "OSC address pattern: '}' at byte 4 closes no '{'"},
      {"/a]/[", ErrorCode::PatternUnopenedSet,
       "OSC address pattern: ']' at byte 2 closes no '['"},  // the first one found
      {tooLong, ErrorCode::PatternBracePartTooLong,
       "OSC address pattern: part with braces at byte 3 is longer than 4096 bytes"},
  };
  for (const Refusal& row : refusals) {
    SCOPED_TRACE("pattern \"" + row.Pattern + "\"");
    const Result<AddressPattern> pattern = AddressPattern::compile(row.Pattern);
    ASSERT_FALSE(pattern.ok());
    // Compares code and message together. The same error is expected from checkPattern below, so
    // checking a pattern and compiling it cannot drift apart in what they report.
    EXPECT_EQ(pattern.error(), (Error{row.Code, row.Message}));
    const Status checked = checkPattern(row.Pattern);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), (Error{row.Code, row.Message}));
  }
}

TEST(PatternRefusals, BracePartsUpToTheLimitAndLongPartsWithoutBraces) {
  // The longest part with braces that is taken, matched at both ends of its bit set.
  const std::string tail(kMaxBracePartSize - 6, 'c');
  // The part is exactly at the limit: 5 bytes for "{a,b}", 4090 for the run of c and 1 for the
  // star make 4096.
  const Result<AddressPattern> pattern = AddressPattern::compile(join({"/x/{a,b}", tail, "*"}));
  ASSERT_TRUE(pattern.ok()) << pattern.error().Message;
  // The list takes "b", the run takes its 4090 bytes and the star takes "dd". In the next line the
  // run is one c short, so the literal meets a "d" where it needs a "c" and the match has to fail,
  // far along the pattern.
  EXPECT_TRUE(pattern.value().matches(join({"/x/b", tail, "dd"})));
  EXPECT_FALSE(pattern.value().matches(join({"/x/b", tail.substr(1), "dd"})));

  // Sets, stars and a '{' as a set member do not make a part one with braces.
  const std::string as(3 * kMaxBracePartSize, 'a');
  // Over 12,000 bytes in one part, three times the limit for braces. It is taken because the '{'
  // stands inside a set, where it is an ordinary member.
  const std::string wide = join({"/", as, "[{]*"});
  const Result<AddressPattern> widePattern = AddressPattern::compile(wide);
  ASSERT_TRUE(widePattern.ok()) << widePattern.error().Message;
  // The set takes the '{' and the star takes the '}'.
  EXPECT_TRUE(widePattern.value().matches(join({"/", as, "{}"})));
}

// --- matching, by kind of token ---------------------------------------------------------------

struct MatchCase {
  // Plain pointers that own nothing. A row may point into a temporary string only if that string
  // lives through the call of expectMatches, as one made inside the call's own argument does. The
  // text also ends at its first NUL, so cases with a NUL need another table.
  const char* Pattern;
  const char* Address;
  bool Expected;
};

// Options are off unless given, so "//" in a row means an empty part by default.
void expectMatches(const std::vector<MatchCase>& cases, PatternOptions options = {}) {
  for (const MatchCase& row : cases) {
    SCOPED_TRACE(std::string("pattern \"") + row.Pattern + "\", address \"" + row.Address + "\"");
    const Result<AddressPattern> pattern = AddressPattern::compile(row.Pattern, options);
    // In a helper function a fatal check returns from the helper alone: the remaining rows are
    // skipped, but the calling test goes on.
    ASSERT_TRUE(pattern.ok()) << pattern.error().Message;
    EXPECT_EQ(pattern.value().matches(row.Address), row.Expected);
    // The same answer from the text, and from the set of states that bounds the time.
    EXPECT_EQ(patternMatches(row.Pattern, row.Address, options), row.Expected);
    EXPECT_EQ(detail::matchWithStatesOnly(row.Pattern, row.Address, options), row.Expected);
  }
}

TEST(PatternMatching, StarsTakeTheBytesTheRestLeaves) {
  expectMatches({
      {"/mixer/*/volume", "/mixer/3/volume", true},
      {"/mixer/*/volume", "/mixer/3/pan", false},
      {"/mixer/*/volume", "/mixer/3/volume/x", false},
      {"/*a*b", "/xaxxb", true},
      {"/*a*b", "/xaxxbc", false},
      {"/*ab", "/aab", true},     // the star takes one more byte after a false start
      {"/*abc", "/ababc", true},  // a partial match is given up
      {"/a*b*c", "/abcbc", true},
      {"/a*b*c", "/acb", false},
      {"/*?", "/", false},  // ? still needs its byte
      {"/*[0-9]", "/track12", true},
      {"/*[0-9]", "/track1x", false},
      {"/x*", "/y", false},
      {"/*x*", "/a/x", false},  // the leftmost place of "x" is past a '/'
      {"/*x*", "/ax", true},
      {"/*/*x", "/a/bx", true},
  });
}

// Literal runs are compared several bytes at a time: a difference at any byte of a run of any
// length, anchored at either end or between two stars, must be seen.
TEST(PatternMatching, EveryByteOfALiteralRunCounts) {
  // One to twenty bytes, so that a run falls short of, fills or exceeds a compared block by
  // varying amounts.
  for (std::size_t length = 1; length <= 20; ++length) {
    std::string literal;
    // The letters run from 'a' up to 't' at most and are all different, so a byte compared at the
    // wrong place shows up as a difference.
    for (std::size_t i = 0; i < length; ++i) literal += static_cast<char>('a' + i);
    for (const char* shape : {"/%", "/*%", "/%*", "/x*%*y"}) {
      std::string pattern = shape;
      // Each shape holds one '%', which gives way to the literal; the stars and the x and y around
      // it stay.
      pattern.replace(pattern.find('%'), 1, literal);
      std::string address = pattern;
      for (char& byte : address) {
        // Replacing each star with one byte turns the pattern into an address that it matches. For
        // the literal "abc" the shape "/x*%*y" gives the pattern "/x*abc*y" and the address
        // "/xqabcqy".
        if (byte == '*') byte = 'q';
      }
      // Where the literal begins in the address, 3 in that example. It depends on the shape, so it
      // is looked up and not assumed.
      const std::size_t start = address.find(literal);
      // The row points into pattern and address, which both outlive the call and are not changed
      // in between.
      const std::vector<MatchCase> same = {{pattern.c_str(), address.c_str(), true}};
      expectMatches(same);
      for (std::size_t i = 0; i < length; ++i) {
        std::string changed = address;
        // No pattern here holds a 'Z', so the changed byte cannot be matched by the literal
        // elsewhere, and a star cannot make up for it.
        changed[start + i] = 'Z';
        const std::vector<MatchCase> differs = {{pattern.c_str(), changed.c_str(), false}};
        expectMatches(differs);
      }
    }
  }
}

TEST(PatternMatching, SetsAndRanges) {
  // A '-' makes a range only between two ends. "[a-c-e]" is the range a to c, then '-' and 'e' by
  // themselves, so 'd' is not in it. In "[+--]" the second '-' is the end of the range from '+' to
  // '-', that is 0x2b to 0x2d, which includes ',' at 0x2c.
  expectMatches({
      {"/voice/[1-4]/note", "/voice/1/note", true},
      {"/voice/[1-4]/note", "/voice/4/note", true},
      {"/voice/[1-4]/note", "/voice/0/note", false},
      {"/voice/[1-4]/note", "/voice/5/note", false},
      {"/voice/[1-4]/note", "/voice/12/note", false},
      {"/[a-cx-z]", "/y", true},
      {"/[a-cx-z]", "/m", false},
      {"/[!a-c]", "/d", true},
      {"/[!a-c]", "/c", false},
      {"/[a-c-e]", "/-", true},  // after a range, '-' is itself again
      {"/[a-c-e]", "/d", false},
      {"/[+--]", "/,", true},  // a range may end at '-'
      {"/[a-a]", "/a", true},
      {"/[\x80-\xFF]", "/\xC3", true},  // byte values, above 0x7f too
      {"/[\x01-\x7F]", "/\xC3", false},
      {"/[!\x80-\xFF]x", "/ax", true},
      {"/[{,}]", "/,", true},  // no structure inside a set
  });
}

TEST(PatternMatching, BraceListsTryEveryChoice) {
  // Choices that begin alike have to be followed side by side. With "/{a,ab}{c,bc}" the address
  // "/abc" matches as "a" and "bc" or as "ab" and "c", while "/abbc" matches only as "ab" and
  // "bc". An empty choice leaves the bytes to its neighbours: "/pre{,fix}*{x,}" takes "/prefixy"
  // with the star running to the end and the last list taking nothing.
  expectMatches({
      {"/{start,stop}", "/start", true},
      {"/{start,stop}", "/stop", true},
      {"/{start,stop}", "/sto", false},
      {"/{start,stop}", "/startstop", false},
      {"/{a,ab}{c,bc}", "/abc", true},
      {"/{a,ab}{c,bc}", "/abbc", true},
      {"/{a,ab}{c,bc}", "/ac", true},
      {"/{a,ab}{c,bc}", "/abcc", false},
      {"/*{x,y}", "/aaay", true},
      {"/*{x,y}", "/aaaz", false},
      {"/{x,y}*", "/yzzz", true},
      {"/[0-9]{a,b}?", "/5bq", true},
      {"/[{]{a,b}", "/{a", true},
      {"/pre{,fix}*{x,}", "/prefixy", true},
      {"/pre{,fix}*{x,}", "/pr", false},
      {"/{a,b},{c}", "/a,c", true},  // the ',' outside is itself
      {"/{,}", "/", true},
      {"/{a,b}x{c}", "/a", false},  // reaching the end of one list skips no later one
      {"/{a,b}*c", "/a/c", false},  // with braces too, nothing but '/' takes '/'
      {"/{a}[!x]b", "/a/b", false},
      {"/{a}?b", "/a/b", false},
      {"/{a}*/c", "/ab/c", true},
  });
}

TEST(PatternMatching, DoubleSlashWildcardSpansParts) {
  // Passed to the first table only. The short table at the end runs with the option off, where
  // "//c" matches the literal "//c" and not "/x/c".
  const PatternOptions on{true};
  // The wildcard stands for whole parts and what follows it must still fit up to the end. "/a//b"
  // on "/a/b/b" matches only if the wildcard takes the first "b". A pattern that ends in "//"
  // still asks for an empty last part after the wildcard, so "/a//" takes "/a/x/" and refuses
  // "/a/x".
  expectMatches(
      {
          {"/a//b", "/a/b", true},
          {"/a//b", "/a/x/b", true},
          {"/a//b", "/a/b/b", true},  // the wildcard takes "b", then "b" matches
          {"/a//b", "/a/b/c", false},
          {"/a//b", "/x/a/b", false},  // anchored at the start
          {"/a//b/*", "/a/x/b/y", true},
          {"/a//b/*", "/a/x/b", false},
          {"/a//*/c", "/a/b/c", true},
          {"//c", "/c", true},
          {"//c", "/", false},
          {"/a//", "/a/", true},  // the last empty part is a part
          {"/a//", "/a/x/", true},
          {"/a//", "/a/x", false},
          {"/a///b", "/a/x/y/b", true},  // two wildcards in a row are one
          {"/", "/", true},
          {"/", "/a", false},
          {"/a//b//c", "/a/x/b/y/z/c", true},
          {"/a//b//c", "/a/x/c/y/b", false},
          {"/{a,b}//[cd]", "/b/q/d", true},
      },
      on);
  // The same patterns without the option.
  expectMatches({
      {"/a//b", "/a/b", false},
      {"//c", "/x/c", false},
      {"//c", "//c", true},
  });
}

TEST(PatternMatching, NoAllocation) {
  // Compiling may allocate, so it is done before the count is taken, and so is building the long
  // address.
  const Result<AddressPattern> star = AddressPattern::compile("/mixer/*/volume");
  const Result<AddressPattern> braces = AddressPattern::compile("/{start,stop}/[0-9]*");
  const Result<AddressPattern> deep = AddressPattern::compile("/a//b", PatternOptions{true});
  ASSERT_TRUE(star.ok() && braces.ok() && deep.ok());
  const std::string longAddress = join({"/", std::string(1000, 's'), "/1"});
  // Between this count and the comparison below there are only calls under test; another string or
  // a trace in between could allocate and spoil the result.
  const std::size_t before = allocation_hooks::count();
  // Answers are gathered in one flag and checked after the count, so no assertion runs while
  // allocations are being watched.
  bool all = star.value().matches("/mixer/3/volume");
  // The call stands to the left of && so that it runs even if an earlier answer was wrong. With
  // the flag first, a false would skip the call and its allocations would go unseen.
  all = braces.value().matches("/stop/12") && all;
  // A part of 1000 bytes that is neither "start" nor "stop": a refused match over long input may
  // not allocate either.
  all = !braces.value().matches(longAddress) && all;
  all = deep.value().matches("/a/x/y/b") && all;
  // Here the pattern is read from its text, so parsing it falls under the same rule; the next line
  // asks this of checkPattern.
  all = patternMatches("/{a,b}/[!c]", "/a/d") && all;
  all = checkPattern("/x{a,b}[c-d]*").ok() && all;
  EXPECT_EQ(allocation_hooks::count(), before);
  EXPECT_TRUE(all);
}

// Inputs that make a back-tracking matcher take exponential time. They are correctness tests
// here (answers checked, no clock); the benchmark measures their time.
TEST(PatternMatching, PathologicalInputsGetTheRightAnswer) {
  const std::string as(1000, 'a');
  // A star can stop at any "a", and a list {a,aa} takes one or two, so the number of ways to
  // divide the address multiplies with each star or list. Where the final "b" is missing, trying
  // the ways one by one would visit them all before answering false. The strings made by join last
  // until the whole call ends, which keeps their c_str() pointers valid for the rows.
  expectMatches({
      {"/*a*a*a*a*a*a*a*a*b", join({"/", as}).c_str(), false},
      {"/*a*a*a*a*a*a*a*a*b", join({"/", as, "b"}).c_str(), true},
      {"/{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}b",
       "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"/{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}{a,aa}b", "/aaaaaaaaaaaaaaaaaaaab",
       true},
  });
  // Many stars, and a pattern just past the length whose match tables fit on the stack.
  std::string manyStars = "/";
  for (int i = 0; i < 20; ++i) manyStars.append(1, '*').append(1, static_cast<char>('a' + i));
  // 258 literal bytes before a star. The rows below try it with all 258 and with one fewer, where
  // "y" stands in place of the last "x".
  std::string longLiteral = join({"/", std::string(258, 'x'), "*"});
  expectMatches({
      {manyStars.c_str(), "/abcdefghijklmnopqrst", true},
      {manyStars.c_str(), "/abcdefghijklmnopqrs", false},
      {manyStars.c_str(), "/abcdefghijklmnopqrsxt", true},
      {longLiteral.c_str(), join({"/", std::string(258, 'x'), "yz"}).c_str(), true},
      {longLiteral.c_str(), join({"/", std::string(257, 'x'), "yz"}).c_str(), false},
  });
  std::string deepPattern;
  std::string deepAddress;
  // Thirty wildcards, each followed by a part "a", against 200 such parts. The wildcards can share
  // out the 170 spare parts in a great many ways.
  for (int i = 0; i < 30; ++i) deepPattern += "//a";
  for (int i = 0; i < 200; ++i) deepAddress += "/a";
  // With "/b" added no way can succeed, since every part of the address is "a". Without it the
  // match holds, as the wildcards absorb the parts left over.
  expectMatches({{(deepPattern + "/b").c_str(), deepAddress.c_str(), false},
                 {deepPattern.c_str(), deepAddress.c_str(), true}},
                PatternOptions{true});
}

TEST(AddressPatternObject, KeepsItsTextAndOptions) {
  std::string text = "/a//b";
  const Result<AddressPattern> pattern = AddressPattern::compile(text, PatternOptions{true});
  ASSERT_TRUE(pattern.ok());
  // Turns the caller's text into "/z//b" after compiling. Were the pattern only a view of that
  // text, both text() and the match below would change with it.
  text[1] = 'z';  // the pattern holds its own copy
  EXPECT_EQ(pattern.value().text(), "/a//b");
  EXPECT_EQ(pattern.value().options(), PatternOptions{true});
  // Needs the option as well as the copied text: with "//" as an empty part, "x" would not match.
  EXPECT_TRUE(pattern.value().matches("/a/x/b"));
}

}  // namespace
}  // namespace tessera
