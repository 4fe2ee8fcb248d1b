// The layout routine of the help screens where the tool's own screens do not reach it: other
// names parts, longer left cells, texts with line breaks and lines over the wrap width.
#include <gtest/gtest.h>

#include <string>

#include "common/declaration.h"
#include "common/help.h"

namespace tessera::cli {
namespace {

// Feeds small declarations and tab-separated texts to the layout functions and compares each
// result with a whole literal string, so one space more or less fails. The names part, the column
// alignment and the wrapping are tested alone first. The later tests build a CommandDecl and
// compare complete screens, two of them from a declaration that has passed through withHelp.
TEST(OptionNamesPart, DashesPlaceholdersAliasesAndRepeatHint) {
  EXPECT_EQ(optionNamesPart({.Name = "slip", .Kind = OptionKind::Switch}), "--slip");
  EXPECT_EQ(optionNamesPart({.Name = "x", .Kind = OptionKind::Switch}), "-x");
  EXPECT_EQ(optionNamesPart({.Name = "help", .Aliases = {"h"}, .Kind = OptionKind::Switch}),
            "--help, -h");
  EXPECT_EQ(optionNamesPart({.Name = "address", .Kind = OptionKind::Text}), "--address string");
  EXPECT_EQ(optionNamesPart({.Name = "output", .Aliases = {"o", "out"}, .Kind = OptionKind::Text}),
            "--output string, -o string, --out string");
  EXPECT_EQ(optionNamesPart({.Name = "arg", .Kind = OptionKind::TextList}),
            "--arg string [ --arg string ]");
  EXPECT_EQ(optionNamesPart({.Name = "arg", .Aliases = {"a"}, .Kind = OptionKind::TextList}),
            "--arg string, -a string [ --arg string, -a string ]");
}

TEST(AlignColumns, PadsLeftCellsToTheLongestPlusTwo) {
  // "longer" has 6 characters, so the right cells start after 6 + 2 = 8 and "a" is followed by 7
  // spaces.
  EXPECT_EQ(alignColumns("a\tone\nlonger\ttwo\n"), "a       one\nlonger  two\n");
  EXPECT_EQ(alignColumns("a\tb"), "a  b");
  // The empty left cell still gets the padding.
  EXPECT_EQ(alignColumns("\tx\n"), "  x\n");
}

TEST(AlignColumns, CountsCharactersNotBytes) {
  // The first left cell is 2 characters in 4 bytes. "abc" is therefore the longest with 3, and the
  // column starts after 5; a byte count would put it after 6.
  EXPECT_EQ(alignColumns("\xc3\xa9\xc3\xa9\t1\nabc\t2\n"), "\xc3\xa9\xc3\xa9   1\nabc  2\n");
}

TEST(AlignColumns, LinesWithoutACellAreKeptAndEndTheBlock) {
  // Widths are found per block: "longer" sets 8 for the first, while "yy" starts afresh with 4.
  // The heading, itself 8 characters long, widens nothing.
  EXPECT_EQ(alignColumns("HEADING:\nx\t1\nlonger\t2\n\nafter\nyy\t3\n"),
            "HEADING:\nx       1\nlonger  2\n\nafter\nyy  3\n");
}

TEST(AlignColumns, AnEmptyRightCellLeavesNoTrailingSpaces) {
  EXPECT_EQ(alignColumns("a\t\nbb\tx\n"), "a\nbb  x\n");
}

TEST(Wrap, SplitsAtLineBreaksAndIndentsTheLaterLines) {
  EXPECT_EQ(wrap("short", 3), "short");
  // The second argument indents later lines only; the first comes back without indentation.
  EXPECT_EQ(wrap("one\ntwo\nthree", 6), "one\n      two\n      three");
}

TEST(Wrap, AnEmptyLineGetsNoIndentation) { EXPECT_EQ(wrap("one\n\ntwo", 3), "one\n\n   two"); }

TEST(Wrap, RefillsOnlyALineLongerThanWidthLessIndent) {
  EXPECT_EQ(wrap("aaa bbb", 2, 9), "aaa bbb");
  // Width 9 less indent 2 leaves 7 columns: "aaa bbb" just fills them, and "ccc" has to move down.
  EXPECT_EQ(wrap("aaa bbb ccc", 2, 9), "aaa bbb\n  ccc");
  // Five columns are left here. The refilled "cc" is not joined with "d", though both would fit,
  // because a given line break stays.
  EXPECT_EQ(wrap("aa bb cc\nd", 1, 6), "aa bb\n cc\n d");
  // A word longer than the line stands on a line of its own.
  EXPECT_EQ(wrap("k abcdefghij k", 0, 5), "k\nabcdefghij\nk");
}

TEST(Wrap, FixedWidthIsTenThousandColumns) {
  const std::string fits(10000 - 6, 'a');
  EXPECT_EQ(wrap(fits, 6), fits);
  // 9992 letters and " bb" make 9995 characters, one more than the 9994 that fit.
  const std::string over = std::string(10000 - 6 - 2, 'a') + " bb";
  EXPECT_EQ(wrap(over, 6), std::string(10000 - 6 - 2, 'a') + "\n      bb");
}

// The first usage text has white space at both ends, including the tab that separates cells in
// alignColumns; the expected screens show it trimmed.
CommandDecl longerNamesCommand() {
  CommandDecl command{
      .Name = "tool",
      .Usage = "does things",
      .Options = {{.Name = "x", .Kind = OptionKind::Switch, .Usage = " short\t"},
                  {.Name = "a-much-longer-option",
                   .Kind = OptionKind::TextList,
                   .Usage = "long one"}},
  };
  return withHelp(std::move(command)).Root;
}

TEST(HelpScreens, ALongerNamesPartMovesTheDescriptionColumn) {
  // The longest names part has 63 characters, so descriptions start 65 characters after the
  // indentation of 3.
  EXPECT_EQ(helpScreen(longerNamesCommand()),
            "NAME:\n"
            "   tool - does things\n"
            "\n"
            "USAGE:\n"
            "   tool [global options]\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   -x                                                               short\n"
            "   --a-much-longer-option string [ --a-much-longer-option string ]  long one\n"
            "   --help, -h                                                       show help\n");
}

TEST(HelpScreens, TheHelpCommandScreenAlignsWithoutTheLocalOption) {
  const CommandDecl command = longerNamesCommand();
  EXPECT_EQ(commandHelpScreen(command, command.Commands.at(0)),
            "NAME:\n"
            "   tool help - Shows a list of commands or help for one command\n"
            "\n"
            "USAGE:\n"
            "   tool help [command]\n"
            "\n"
            "GLOBAL OPTIONS:\n"
            "   -x                                                               short\n"
            "   --a-much-longer-option string [ --a-much-longer-option string ]  long one\n");
}

TEST(HelpScreens, TextsWithLineBreaksContinueAtTheirIndentation) {
  const CommandDecl command{
      .Name = "tool",
      .Usage = "does things\nand more",
      .Options = {{.Name = "y", .Kind = OptionKind::Text, .Usage = "why"},
                  {.Name = "x", .Kind = OptionKind::Switch, .Usage = "first\nsecond"}},
  };
  // The name's second line is indented by 10, which is 3 plus the length of "tool - ". An option's
  // second line gets only 6, not the 14 at which its description starts. There is no help option,
  // since this declaration skips withHelp.
  EXPECT_EQ(subcommandFormHelpScreen(command),
            "NAME:\n"
            "   tool - does things\n"
            "          and more\n"
            "\n"
            "USAGE:\n"
            "   tool\n"
            "\n"
            "OPTIONS:\n"
            "   -y string  why\n"
            "   -x         first\n"
            "      second\n");
}

}  // namespace
}  // namespace tessera::cli
