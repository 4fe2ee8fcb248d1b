// A command-line parser of the project's own: the command is declared as data, the words are
// read against that declaration, and the help screens are laid out from the same declaration.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "tessera/result.h"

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

struct CommandDecl {
  std::string Name{};
  std::vector<std::string> Aliases{};
  std::string Usage{};      // the one-line usage text
  std::string ArgsUsage{};  // what follows the options on the USAGE line, e.g. "[command]"
  std::vector<OptionDecl> Options{};
  std::vector<CommandDecl> Commands{};
};

// The declaration with what the parser adds to every top-level command: the help option
// (`help`, alias `h`, local) after the declared options, and the `help` command (alias `h`).
CommandDecl withHelp(CommandDecl command);

// The value collected for one declared option.
struct OptionValue {
  bool Present = false;
  std::string Text;               // Text options
  std::vector<std::string> List;  // TextList options
  bool On = false;                // Switch options
};

struct ParsedWords {
  std::vector<OptionValue> Values;       // one per option of the declaration, in its order
  std::vector<std::string> Positionals;  // as kept: trimmed, or unchanged after a stop

  // Precondition: the declaration has an option with this name.
  const OptionValue& value(const CommandDecl& command, std::string_view name) const;
};

// Reads the words that follow the program path. Fails with the usage error of the first bad
// word; the words after it are not examined.
Result<ParsedWords> readWords(const CommandDecl& command, std::span<const std::string> words);

// Runs the command line: reads the words, then handles a help request, then checks required
// options, then calls the action. The usage-error, help and missing-option paths write their
// notices and screens to `out` and `err` themselves (ignoring write errors); the failure that
// ends the run is returned, for the caller to report. `command` must come from withHelp.
using Action = std::function<Status(const ParsedWords&)>;
Status runCommandLine(const CommandDecl& command, std::span<const std::string> words,
                      const Action& action, OutputSink& out, OutputSink& err);

}  // namespace tessera::cli
