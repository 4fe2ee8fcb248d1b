// The parser on declarations other than the tool's: what the tool's one required option and its
// fixed option list cannot show, and how option values are reached through their handles.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/declaration.h"
#include "common/parser.h"

namespace tessera::cli {
namespace {

// Keeps the command together with the handles that adding its options returned. A handle is the
// key to its option's value, so it belongs with this command's results.
struct TwoRequired {
  CommandWithHelp Command;
  TextOption First;
  ListOption Items;
  TextOption Second;
  SwitchOption Quiet;
};

// The order of the add calls fixes the indexes the tests expect: first is 0, item 1, second 2 and
// quiet 3. Inserting an option shifts those after it.
TwoRequired twoRequired() {
  CommandDecl command{.Name = "tool", .Usage = "does things"};
  const TextOption first = command.add<OptionKind::Text>({.Name = "first", .Required = true});
  const ListOption items = command.add<OptionKind::TextList>({.Name = "item"});
  const TextOption second = command.add<OptionKind::Text>({.Name = "second", .Required = true});
  const SwitchOption quiet = command.add<OptionKind::Switch>({.Name = "quiet", .Aliases = {"q"}});
  // The command is moved away here, so further options have to be added before this line.
  return {withHelp(std::move(command)), first, items, second, quiet};
}

Request parsed(const TwoRequired& tool, std::vector<std::string> words) {
  return parse(tool.Command, words);
}

TEST(Parse, NamesTheFirstMissingRequiredOptionInDeclarationOrder) {
  const TwoRequired tool = twoRequired();
  const Request none = parsed(tool, {});
  ASSERT_TRUE(std::holds_alternative<MissingOption>(none));
  EXPECT_EQ(std::get<MissingOption>(none).Option, 0u);

  const Request firstOnly = parsed(tool, {"--first", "x"});
  ASSERT_TRUE(std::holds_alternative<MissingOption>(firstOnly));
  // Index 2 and not 1: the optional item between the two keeps its place in the count.
  EXPECT_EQ(std::get<MissingOption>(firstOnly).Option, 2u);
}

TEST(Parse, GivesEachValueThroughItsHandle) {
  const TwoRequired tool = twoRequired();
  const Request request =
      parsed(tool, {"--second", "2", "-q", "--item", "a,b", "--first", "1", "--item=c"});
  ASSERT_TRUE(std::holds_alternative<RunAction>(request));
  const OptionValues& values = std::get<RunAction>(request).Values;
  EXPECT_EQ(values[tool.First], "1");
  EXPECT_EQ(values[tool.Second], "2");
  // One word may hold several items separated by commas, and a repeated option adds to the list:
  // "a,b" and then "c" give three items in the order typed.
  EXPECT_EQ(values[tool.Items], (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(values[tool.Quiet]);
  EXPECT_FALSE(values[tool.Command.Help]);
}

TEST(Parse, AHandleOfAnotherCommandFailsLoudly) {
  CommandDecl small{.Name = "small"};
  const CommandWithHelp command = withHelp(std::move(small));
  const Request request = parse(command, std::vector<std::string>{});
  ASSERT_TRUE(std::holds_alternative<RunAction>(request));
  const TwoRequired other = twoRequired();
  // The small command declares nothing of its own, while this handle is for the third option of
  // another. The lookup must throw and not yield some other option's value.
  EXPECT_THROW(std::get<RunAction>(request).Values[other.Second], std::out_of_range);
}

TEST(Parse, DescribesHelpAndUsageErrorsWithoutCarryingThemOut) {
  const TwoRequired tool = twoRequired();
  // Neither required option is given here, yet the answer is help and no MissingOption. The same
  // holds for -h below, which carries no topic.
  const Request help = parsed(tool, {"help", "first"});
  ASSERT_TRUE(std::holds_alternative<ShowHelp>(help));
  EXPECT_EQ(std::get<ShowHelp>(help).Topic, "first");

  const Request bare = parsed(tool, {"-h"});
  ASSERT_TRUE(std::holds_alternative<ShowHelp>(bare));
  EXPECT_FALSE(std::get<ShowHelp>(bare).Topic);

  const Request error = parsed(tool, {"--first"});
  ASSERT_TRUE(std::holds_alternative<UsageError>(error));
  // The second required option is missing as well, but the flag without its value is what gets
  // reported.
  EXPECT_EQ(std::get<UsageError>(error).Message, "flag needs an argument: --first");
}

}  // namespace
}  // namespace tessera::cli
