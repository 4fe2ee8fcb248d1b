// What every command's process shell does the same way: its version line, and running out of
// memory as one more failure, one line and status 2, instead of the runtime's abort.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "common/output_sink.h"

namespace tessera::cli {

// The line --version writes: the program's name, the release and a line feed.
std::string versionLine(std::string_view program);

// The failure line of a run that ran out of memory: "<program>: out of memory", or without the
// name for the tool, whose failures carry none.
inline constexpr std::string_view kOutOfMemory = "out of memory\n";

// Gives what `run` gives; if it runs out of memory, writes `prefix` and "out of memory" on `err`
// and gives 2. Unwinding has freed the run's memory by then; writing the line allocates nothing,
// and only a failed write would build its error, which is dropped like any other report that
// standard error cannot take.
template <typename Run>
int runWithinMemory(std::string_view prefix, OutputSink& err, Run&& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    try {
      if (!prefix.empty()) (void)err.write(prefix);
      (void)err.write(kOutOfMemory);
    } catch (const std::bad_alloc&) {
    }
    return 2;
  }
}

}  // namespace tessera::cli
