// The help screens, laid out from the command's declaration: sections, option names with their
// repeat hint, a two-column aligner and a wrap step. The screens depend on nothing else: not
// on the executable's file name, the terminal, the environment or the values given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/declaration.h"

namespace tessera::cli {

// The help screen of the top-level command: NAME, USAGE and GLOBAL OPTIONS.
std::string helpScreen(const CommandDecl& root);

// The help screen of a sub-command of `root` (the `help` command): NAME, USAGE and, under
// GLOBAL OPTIONS, the options of `root` that are not local to it.
std::string commandHelpScreen(const CommandDecl& root, const CommandDecl& sub);

// The shorter form of the top-level help screen shown when a required option is missing:
// the bare name as USAGE and the options under OPTIONS.
std::string subcommandFormHelpScreen(const CommandDecl& root);

// Layout pieces, exposed for their own tests.

// "--name string, -n string" and, for a repeatable option, the repeat hint " [ ... ]".
std::string optionNamesPart(const OptionDecl& option);

// Aligns the lines of `text` that contain a tab as a two-column table: each run of consecutive
// such lines is one block, and every left cell of a block is padded with spaces to the width
// of its longest left cell plus 2 (minimum cell width 1). Other lines are kept unchanged.
std::string alignColumns(std::string_view text);

inline constexpr std::size_t kWrapWidth = 10000;

// Splits `text` at its line breaks and indents every line after the first by `indent` spaces;
// a line longer than width - indent characters is refilled word by word to that length.
std::string wrap(std::string_view text, std::size_t indent, std::size_t width = kWrapWidth);

}  // namespace tessera::cli
