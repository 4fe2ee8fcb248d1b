/*
 * Lays out help screens as plain strings from the declarations of commands. Each public screen
 * function picks its sections, the section builders wrap their text, and the option section is
 * then aligned at its tabs before the sections are joined. Wrapping comes before aligning: it
 * breaks lines at spaces only, so the tab between names and usage outlives it. No state is kept
 * between calls.
 */
#include "common/help.h"

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace tessera::cli {
namespace {

constexpr std::string_view kIndent = "   ";
constexpr std::size_t kColumnPadding = 2;
constexpr std::size_t kMinCellWidth = 1;

// Widths are counted in characters; an invalid UTF-8 byte counts as one.
std::size_t charCount(std::string_view text) {
  // Steps by the size of each decoded character, so "é" counts once though it takes two bytes;
  // counting bytes would leave its column short of padding.
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += decodeUtf8(text, at).Size) ++count;
  return count;
}

// The pieces are views into the text, which has to outlive them. A text that ends in a line feed
// gives an empty last piece, so joining the pieces with feeds gives the same text back.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string section(std::string_view heading, std::string_view body) {
  std::string out{heading};
  out += ":\n";
  out += body;
  return out;
}

std::string nameSection(std::string_view fullName, std::string_view usage) {
  std::string line{kIndent};
  line += wrap(fullName, 3);
  line += " - ";
  // The 6 is the indent of 3 plus the 3 characters of " - ", which puts later lines of the usage
  // under its first character: a name of 12 characters gives an indent of 18.
  line += wrap(usage, fullName.size() + 6);
  return section("NAME", line + "\n");
}

std::string usageSection(std::string_view line) {
  return section("USAGE", std::string{kIndent} + std::string{line} + "\n");
}

template <typename Keep>
std::string optionsSection(std::string_view heading, const CommandDecl& command, Keep keep) {
  std::string lines;
  for (const OptionDecl& option : command.Options) {
    if (!keep(option)) continue;
    std::string line = optionNamesPart(option);
    line += '\t';
    line += trimSpace(option.Usage);
    lines += kIndent;
    // A usage of several lines gets continuation lines, which without a tab of their own end a
    // block in alignColumns; the options before and after it then have separate column widths.
    lines += wrap(line, 6);
    lines += '\n';
  }
  return section(heading, alignColumns(lines));
}

// Sections are separated by one empty line; the screen ends with the last body line's feed.
std::string screen(std::initializer_list<std::string> sections) {
  std::string out;
  for (const std::string& s : sections) {
    if (!out.empty()) out += '\n';
    out += s;
  }
  return out;
}

std::string withArgsUsage(std::string line, const CommandDecl& command) {
  if (!command.ArgsUsage.empty()) line += " " + command.ArgsUsage;
  return line;
}

}  // namespace

std::string optionNamesPart(const OptionDecl& option) {
  std::vector<std::string_view> names{option.Name};
  names.insert(names.end(), option.Aliases.begin(), option.Aliases.end());
  std::string part;
  for (std::string_view name : names) {
    if (!part.empty()) part += ", ";
    part += name.size() == 1 ? "-" : "--";
    part += name;
    if (option.Kind != OptionKind::Switch) part += " string";
  }
  if (option.Kind != OptionKind::TextList) return part;
  // A list option "arg" with the alias "a" becomes "--arg string, -a string [ --arg string, -a
  // string ]".
  std::string repeated = part;
  repeated.append(" [ ").append(part).append(" ]");
  return repeated;
}

std::string alignColumns(std::string_view text) {
  const std::vector<std::string_view> lines = splitLines(text);
  std::string out;
  for (std::size_t first = 0; first < lines.size();) {
    if (lines[first].find('\t') == std::string_view::npos) {
      out += lines[first];
      // A feed is written only between lines, so the result ends with one just when the text did.
      if (++first < lines.size()) out += '\n';
      continue;
    }
    std::size_t last = first;
    // The first pass over a block finds its width, the second writes it. Left cells of 3 and 7
    // characters give a width of 9, so they are followed by 6 and 2 spaces; the subtraction below
    // cannot go under the padding.
    std::size_t width = kMinCellWidth;
    for (; last < lines.size() && lines[last].find('\t') != std::string_view::npos; ++last) {
      width = std::max(width,
                       charCount(lines[last].substr(0, lines[last].find('\t'))) + kColumnPadding);
    }
    for (; first < last; ++first) {
      const std::string_view line = lines[first];
      // Only the first tab separates the cells; a later one stays in the right cell.
      const std::size_t tab = line.find('\t');
      const std::string_view left = line.substr(0, tab);
      const std::string_view right = line.substr(tab + 1);
      out += left;
      // An empty right cell gets no padding, so that no line ends in spaces.
      if (!right.empty()) out.append(width - charCount(left), ' ');
      out += right;
      if (first + 1 < lines.size()) out += '\n';
    }
  }
  return out;
}

std::string wrap(std::string_view text, std::size_t indent, std::size_t width) {
  std::string continuation(indent + 1, ' ');
  continuation[0] = '\n';
  // The sizes are unsigned, so an indent at or above the width would wrap round to a huge limit. A
  // limit of 1 puts each word on a line of its own instead.
  const std::size_t limit = width > indent ? width - indent : 1;
  std::string out;
  bool firstLine = true;
  for (std::string_view line : splitLines(text)) {
    // An empty line stays empty, so that no line of a screen ends in spaces.
    if (!firstLine) out += line.empty() ? std::string_view{"\n"} : std::string_view{continuation};
    firstLine = false;
    // A line that fits keeps its spacing. In a refilled line, runs of spaces shrink to one and
    // leading spaces vanish.
    if (charCount(line) <= limit) {
      out += line;
      continue;
    }
    std::size_t used = 0;
    for (std::size_t start = 0; start < line.size();) {
      const std::size_t end = std::min(line.find(' ', start), line.size());
      const std::string_view word = line.substr(start, end - start);
      start = end + 1;
      if (word.empty()) continue;
      const std::size_t wordWidth = charCount(word);
      // The 1 is the space before the word: with a limit of 10 and 6 used, a word of 4 needs 11
      // and moves to the next line. A word longer than the limit is not broken but stands alone.
      if (used != 0 && used + 1 + wordWidth > limit) {
        out += continuation;
        used = 0;
      } else if (used != 0) {
        out += ' ';
        ++used;
      }
      out += word;
      used += wordWidth;
    }
  }
  return out;
}

std::string helpScreen(const CommandDecl& root) {
  std::string usage = root.Name;
  if (!root.Options.empty()) usage += " [global options]";
  return screen({nameSection(root.Name, root.Usage), usageSection(withArgsUsage(usage, root)),
                 optionsSection("GLOBAL OPTIONS", root, [](const OptionDecl&) { return true; })});
}

std::string commandHelpScreen(const CommandDecl& root, const CommandDecl& sub) {
  const std::string fullName = root.Name + " " + sub.Name;
  return screen({nameSection(fullName, sub.Usage), usageSection(withArgsUsage(fullName, sub)),
                 optionsSection("GLOBAL OPTIONS", root,
                                [](const OptionDecl& option) { return !option.Local; })});
}

std::string subcommandFormHelpScreen(const CommandDecl& root) {
  return screen({nameSection(root.Name, root.Usage), usageSection(withArgsUsage(root.Name, root)),
                 optionsSection("OPTIONS", root, [](const OptionDecl&) { return true; })});
}

}  // namespace tessera::cli
