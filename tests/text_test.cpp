// Trimming by Unicode white space and quoting as the messages show texts, on byte strings that
// need not be valid UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/text.h"

namespace tessera::cli {
namespace {

using namespace std::string_literals;  // "\0"s keeps its NUL

struct TextCase {
  std::string Input;
  std::string Expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << testing::PrintToString(c.Input); }

class TrimSpace : public testing::TestWithParam<TextCase> {};

TEST_P(TrimSpace, RemovesWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(GetParam().Input), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpace,
    testing::Values(
        TextCase{"", ""}, TextCase{"x", "x"}, TextCase{" \t\n\v\f\r", ""},
        TextCase{" \t\n\v\f\rx \r\n", "x"}, TextCase{" a b ", "a b"},
        // Unicode white space: U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029,
        // U+202F, U+205F, U+3000.
        TextCase{"\xc2\x85x\xc2\x85", "x"}, TextCase{"\xc2\xa0x\xc2\xa0", "x"},
        TextCase{"\xe1\x9a\x80x", "x"}, TextCase{"\xe2\x80\x80x\xe2\x80\x8a", "x"},
        TextCase{"\xe2\x80\xa8x\xe2\x80\xa9", "x"}, TextCase{"\xe2\x80\xafx\xe2\x81\x9f", "x"},
        TextCase{"\xe3\x80\x80x\xe3\x80\x80", "x"}, TextCase{"\xe3\x80\x80 \xc2\xa0", ""},
        // Not white space: U+200B, U+180E, U+FEFF.
        TextCase{"\xe2\x80\x8bx", "\xe2\x80\x8bx"}, TextCase{"x\xe1\xa0\x8e", "x\xe1\xa0\x8e"},
        TextCase{"\xef\xbb\xbfx ", "\xef\xbb\xbfx"},
        // A lone 0x85 or 0xa0 byte is no character, so no white space.
        TextCase{"\x85x\x85", "\x85x\x85"}, TextCase{" \xa0 ", "\xa0"},
        // Invalid UTF-8 is kept, also where it looks like white space.
        TextCase{" \xff x \xff ", "\xff x \xff"}, TextCase{" \xe3\x80 ", "\xe3\x80"},
        TextCase{" \xc0\xa0", "\xc0\xa0"}, TextCase{"\xe3\x80\x80\x80", "\x80"},
        TextCase{"\xed\xa0\x80 ", "\xed\xa0\x80"}, TextCase{" \0 "s, "\0"s}));

class Quote : public testing::TestWithParam<TextCase> {};

TEST_P(Quote, WritesTheTextBetweenDoubleQuotes) {
  EXPECT_EQ(quote(GetParam().Input), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quote,
    testing::Values(TextCase{"", R"("")"}, TextCase{"a b", R"("a b")"}, TextCase{"\"", R"("\"")"},
                    TextCase{"\\", R"("\\")"}, TextCase{"'", R"("'")"},
                    TextCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"}, TextCase{"\0"s, R"("\x00")"},
                    TextCase{"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
                    // C1 controls, other spaces and format characters are escaped as code points.
                    TextCase{"\xc2\x80\xc2\x85\xc2\xa0\xc2\xad", R"("\u0080\u0085\u00a0\u00ad")"},
                    TextCase{"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80\xef\xbb\xbf",
                             R"("\u200b\u2028\u3000\ufeff")"},
                    TextCase{"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf", R"("\U000e0001\U0010ffff")"},
                    // Printable non-ASCII is kept as it is, U+FFFD included.
                    TextCase{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd",
                             "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\""},
                    // Every byte that starts no valid character is escaped on its own.
                    TextCase{"\xff", R"("\xff")"}, TextCase{"a\xc3", R"("a\xc3")"},
                    TextCase{"\xe3\x80", R"("\xe3\x80")"}, TextCase{"\xc0\x80", R"("\xc0\x80")"},
                    TextCase{"\xed\xa0\x80", R"("\xed\xa0\x80")"},
                    TextCase{"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
                    TextCase{"\x85\xc3\xa9", "\"\\x85\xc3\xa9\""}));

}  // namespace
}  // namespace tessera::cli
