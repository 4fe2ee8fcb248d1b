// The parser: the words of a command line read against a command's declaration, giving a
// description of what was asked. It writes nothing and calls nothing; the run step (run.h)
// carries the description out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/declaration.h"

namespace tessera::cli {

// The value collected for one declared option.
struct OptionValue {
  bool Present = false;
  std::string Text;               // Text options
  std::vector<std::string> List;  // TextList options
  bool On = false;                // Switch options
};

// The values of every option of a declaration, in its order, read through the handles that
// the declaration gave. A handle beyond these options throws std::out_of_range.
struct OptionValues {
  std::vector<OptionValue> Entries;

  const std::string& operator[](TextOption option) const { return Entries.at(option.index()).Text; }
  const std::vector<std::string>& operator[](ListOption option) const {
    return Entries.at(option.index()).List;
  }
  bool operator[](SwitchOption option) const { return Entries.at(option.index()).On; }
};

// Run the command's action with these values.
struct RunAction {
  OptionValues Values;
};

// Show help: the top-level screen without a topic, else the screen of the command the topic
// names, if one does.
struct ShowHelp {
  std::optional<std::string> Topic;
};

// A word the declaration does not allow; the words after it were not examined.
struct UsageError {
  std::string Message;
};

// A required option that was not given: the first one in declaration order.
struct MissingOption {
  std::size_t Option;
};

using Request = std::variant<RunAction, ShowHelp, UsageError, MissingOption>;

// Reads the words that follow the program path: first every word, then a help request (the
// help option, or the help command as first positional word), then the required options.
Request parse(const CommandWithHelp& command, std::span<const std::string> words);

}  // namespace tessera::cli
