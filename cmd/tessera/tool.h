// The tessera command itself, apart from the general command-line kit it is built with: its
// declaration, the reading of each argument text by its type letter, the message it writes
// (raw or SLIP-framed) and the in-process run that `main` wraps.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/declaration.h"
#include "common/output_sink.h"
#include "tessera/tessera.h"

namespace tessera::tool {

// The command as declared, name, usage text and the options address, arg, type and slip, with
// the handles that read each option's value. The parser's help option and help command are
// not part of it (see cli::withHelp).
struct Declaration {
  cli::CommandDecl Command;
  cli::TextOption Address;
  cli::ListOption Arg;
  cli::ListOption Type;
  cli::SwitchOption Slip;
};

Declaration declaration();

// The argument of one text read by its type letter: s i h f d b T F N. A type text that is not
// exactly one of these letters writes "unhandled osc type: <type>.\n" to `out` and gives an
// argument without value and with an empty Type, which the encoder later refuses. Fails with
// messages such as: cannot parse "3000000000" as int32: value out of range.
Result<OSCArg> readArgument(std::string_view text, std::string_view type, cli::OutputSink& out);

// Reads every argument (the type of args[i] is types[i], or "s" past the end of types),
// encodes the message, frames it when `slip` is set and writes it to `out`; fails with the
// first reading error, the encoder's error, or the write error.
Status writeMessage(const std::string& address, const std::vector<std::string>& args,
                    const std::vector<std::string>& types, bool slip, cli::OutputSink& out);

// The whole run on the words after the program path; returns the exit status, 0 or 2. The
// failure that ends a run is written to `err` as one line.
int run(std::span<const std::string> words, cli::OutputSink& out, cli::OutputSink& err);

}  // namespace tessera::tool
