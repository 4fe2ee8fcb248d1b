// A command as data: its name, usage texts, options and sub-commands. The parser reads the words
// against it, and the help screens are laid out from it alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessera::cli {

enum class OptionKind {
  Text,      // one text value; the last occurrence wins
  TextList,  // repeatable; every value is split at commas and appended
  Switch,    // boolean; never takes the next word as its value
};

struct OptionDecl {
  std::string Name{};
  std::vector<std::string> Aliases{};
  OptionKind Kind = OptionKind::Text;
  bool Required = false;
  bool Local = false;  // belongs to the top-level command alone; not shown to sub-commands
  std::string Usage{};
};

// How the value of one declared option is reached: its place among the command's options, with
// its kind in the type, so that reading a list as a text or a switch does not compile. Only
// CommandDecl::add makes one.
template <OptionKind Kind>
class OptionHandle {
 public:
  std::size_t index() const { return index_; }

 private:
  friend struct CommandDecl;
  explicit OptionHandle(std::size_t index) : index_(index) {}
  std::size_t index_;
};

using TextOption = OptionHandle<OptionKind::Text>;
using ListOption = OptionHandle<OptionKind::TextList>;
using SwitchOption = OptionHandle<OptionKind::Switch>;

struct CommandDecl {
  std::string Name{};
  std::vector<std::string> Aliases{};
  std::string Usage{};      // the one-line usage text
  std::string ArgsUsage{};  // what follows the options on the USAGE line, e.g. "[command]"
  std::vector<OptionDecl> Options{};
  std::vector<CommandDecl> Commands{};

  // Appends the option as one of this kind, and gives the handle that reads its value.
  template <OptionKind Kind>
  OptionHandle<Kind> add(OptionDecl option) {
    option.Kind = Kind;
    Options.push_back(std::move(option));
    return OptionHandle<Kind>{Options.size() - 1};
  }
};

// A top-level command with what the parser adds to every one: the help option (`help`, alias
// `h`, local) after the declared options, and the `help` command (alias `h`). The handles of
// the declared options stay valid, since the help option comes after them.
struct CommandWithHelp {
  CommandDecl Root;
  SwitchOption Help;
};

CommandWithHelp withHelp(CommandDecl command);

// The place of the option with this name or alias among the options of `command`, if any.
std::optional<std::size_t> findOption(const CommandDecl& command, std::string_view name);

// The sub-command of `command` with this name or alias, or nullptr.
const CommandDecl* findCommand(const CommandDecl& command, std::string_view name);

}  // namespace tessera::cli
