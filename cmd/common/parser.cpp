#include "common/parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "common/failures.h"
#include "common/text.h"
#include "tessera/result.h"

namespace tessera::cli {
namespace {

// A single dash followed by a letter starts an option word; the test looks at that one byte
// and counts ASCII letters and the letters of Latin-1.
bool isOptionLetter(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
  return b == 0xAA || b == 0xB5 || b == 0xBA || (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}

std::optional<bool> parseBoolean(std::string_view text) {
  constexpr std::array<std::string_view, 6> kOn{"1", "t", "T", "TRUE", "true", "True"};
  constexpr std::array<std::string_view, 6> kOff{"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(kOn.begin(), kOn.end(), text) != kOn.end()) return true;
  if (std::find(kOff.begin(), kOff.end(), text) != kOff.end()) return false;
  return std::nullopt;
}

void appendCommaPieces(std::vector<std::string>& list, std::string_view value) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    list.emplace_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

void keepUnchanged(std::vector<std::string>& positionals, std::span<const std::string> words) {
  positionals.insert(positionals.end(), words.begin(), words.end());
}

// The words as read: a value for every option, and the positional words.
struct ParsedWords {
  OptionValues Values;
  std::vector<std::string> Positionals;  // as kept: trimmed, or unchanged after a stop
};

// Fails with the usage error of the first bad word; the words after it are not examined.
Result<ParsedWords> readWords(const CommandDecl& command, std::span<const std::string> words) {
  ParsedWords parsed;
  parsed.Values.Entries.resize(command.Options.size());
  std::vector<std::string>& positionals = parsed.Positionals;

  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::string_view trimmed = trimSpace(word);

    if (trimmed.empty()) {
      positionals.push_back(word);
      continue;
    }
    if (trimmed == "--") {
      keepUnchanged(positionals, words.subspan(i + 1));
      break;
    }
    if (trimmed == "-") break;  // neither it nor any later word is used
    if (trimmed[0] != '-') {
      if (findCommand(command, trimmed) != nullptr) {
        keepUnchanged(positionals, words.subspan(i));
        break;
      }
      positionals.emplace_back(trimmed);
      continue;
    }
    if (trimmed[1] != '-' && !isOptionLetter(trimmed[1])) {
      // A dash before anything but a letter, as in -5, ends option parsing without an error.
      keepUnchanged(positionals, words.subspan(i));
      break;
    }

    const std::string_view body = trimmed.substr(trimmed[1] == '-' ? 2 : 1);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const bool hasInlineValue = equals != std::string_view::npos;
    const std::string_view inlineValue =
        hasInlineValue ? body.substr(equals + 1) : std::string_view{};

    const std::optional<std::size_t> index = findOption(command, name);
    if (!index)
      return failure(Failure::UsageError, {"flag provided but not defined: -" + std::string{name}});
    const OptionDecl& option = command.Options[*index];
    OptionValue& value = parsed.Values.Entries[*index];

    if (option.Kind == OptionKind::Switch) {
      const std::string_view text = inlineValue.empty() ? std::string_view{"true"} : inlineValue;
      const std::optional<bool> on = parseBoolean(text);
      if (!on) {
        return failure(Failure::UsageError, {"invalid value " + quote(text) + " for flag -" +
                                             std::string{name} + ": parse error"});
      }
      value.Present = true;
      value.On = *on;
      continue;
    }

    std::string_view text;
    if (hasInlineValue) {
      text = inlineValue;
    } else if (i + 1 < words.size()) {
      text = words[++i];  // the next word, unchanged, whatever it looks like
    } else {
      return failure(Failure::UsageError, {"flag needs an argument: " + std::string{trimmed}});
    }
    value.Present = true;
    if (option.Kind == OptionKind::Text) {
      value.Text = text;
    } else {
      appendCommaPieces(value.List, text);
    }
  }
  return parsed;
}

std::optional<std::string> topicAt(const std::vector<std::string>& positionals, std::size_t at) {
  if (at < positionals.size()) return positionals[at];
  return std::nullopt;
}

}  // namespace

Request parse(const CommandWithHelp& command, std::span<const std::string> words) {
  Result<ParsedWords> parsed = readWords(command.Root, words);
  if (!parsed) return UsageError{std::move(parsed).error().Message};
  ParsedWords& given = parsed.value();
  const std::vector<std::string>& positionals = given.Positionals;

  // Help comes before the required check, so that it needs no other option.
  if (given.Values[command.Help]) return ShowHelp{topicAt(positionals, 0)};
  // The help command is the only sub-command, so a first positional word naming a command, as
  // kept, asks for help.
  if (!positionals.empty() && findCommand(command.Root, positionals[0]) != nullptr) {
    return ShowHelp{topicAt(positionals, 1)};
  }
  for (std::size_t i = 0; i < command.Root.Options.size(); ++i) {
    if (command.Root.Options[i].Required && !given.Values.Entries[i].Present) {
      return MissingOption{i};
    }
  }
  return RunAction{std::move(given.Values)};
}

}  // namespace tessera::cli
