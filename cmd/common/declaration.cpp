/*
 * Completes and searches a command's declaration. Both lookups compare names and aliases exactly,
 * in declaration order, so the first match wins, and they look at the given command's own lists
 * without descending into sub-commands.
 */
#include "common/declaration.h"

#include <algorithm>

namespace tessera::cli {
namespace {

bool hasName(const std::string& name, const std::vector<std::string>& aliases,
             std::string_view wanted) {
  return name == wanted || std::find(aliases.begin(), aliases.end(), wanted) != aliases.end();
}

}  // namespace

CommandWithHelp withHelp(CommandDecl command) {
  // Added last: after three declared options, help gets index 3 and handles 0 to 2 keep theirs.
  const SwitchOption help = command.add<OptionKind::Switch>({
      .Name = "help",
      .Aliases = {"h"},
      .Local = true,
      .Usage = "show help",
  });
  command.Commands.push_back(CommandDecl{
      .Name = "help",
      .Aliases = {"h"},
      .Usage = "Shows a list of commands or help for one command",
      .ArgsUsage = "[command]",
  });
  return {std::move(command), help};
}

std::optional<std::size_t> findOption(const CommandDecl& command, std::string_view name) {
  for (std::size_t i = 0; i < command.Options.size(); ++i) {
    if (hasName(command.Options[i].Name, command.Options[i].Aliases, name)) return i;
  }
  return std::nullopt;
}

const CommandDecl* findCommand(const CommandDecl& command, std::string_view name) {
  for (const CommandDecl& sub : command.Commands) {
    // The pointer is into `command.Commands`, so adding a sub-command there may invalidate it.
    if (hasName(sub.Name, sub.Aliases, name)) return &sub;
  }
  return nullptr;
}

}  // namespace tessera::cli
