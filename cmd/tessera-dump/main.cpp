// The process shell around runDump: standard input, standard output and standard error over
// their file descriptors, and the system's sockets.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "cli/descriptors.h"
#include "dump.h"
#include "listen.h"

namespace {

class StandardInput : public tessera::dump::Input {
 public:
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const std::ptrdiff_t got = tessera::cli::readStandardInput(into);
    if (got >= 0) return static_cast<std::size_t>(got);
    return tessera::Error{tessera::ErrorCode::ReadFailed,
                          std::string{"cannot read standard input: "} + std::strerror(errno)};
  }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  // A reader that goes away on standard output ends the run as a write error.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  StandardInput input;
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  const std::unique_ptr<tessera::dump::Network> network = tessera::dump::systemNetwork();
  return tessera::dump::runDump(words, input, *network, out, err);
}
