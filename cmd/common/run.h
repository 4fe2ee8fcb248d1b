// The run step: carries out what the parser found was asked, and is the one part of the
// command-line kit that writes. The usage-error, help and missing-option paths write their
// notices and screens here (ignoring write errors); a failure that ends the run is written last,
// as its message and a line feed on `err`.
#pragma once

#include <functional>

#include "common/declaration.h"
#include "common/output_sink.h"
#include "common/parser.h"
#include "tessera/result.h"

namespace tessera::cli {

// The command's own work, given the values of its options.
using Action = std::function<Status(const OptionValues&)>;

// Returns the exit status: 0, or 2 after a failure. `action` is called only for RunAction.
int carryOut(const CommandWithHelp& command, const Request& request, const Action& action,
             OutputSink& out, OutputSink& err);

}  // namespace tessera::cli
