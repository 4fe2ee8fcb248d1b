// The process shell around runDump: standard input, standard output and standard error over
// their file descriptors, the system's sockets, and running out of memory as one more failure.
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "common/process.h"
#include "dump.h"
#include "listen.h"

namespace {

class StandardInput : public tessera::dump::Input {
 public:
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const std::ptrdiff_t got = tessera::cli::readStandardInput(into);
    if (got >= 0) return static_cast<std::size_t>(got);
    return tessera::cli::standardInputFailure();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away on standard output makes a write fail, and the run end quietly.
  tessera::cli::prepareStandardStreams();
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  return tessera::cli::runWithinMemory("tessera-dump: ", err, [&] {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    StandardInput input;
    const std::unique_ptr<tessera::dump::Network> network = tessera::dump::systemNetwork();
    const int status = tessera::dump::runDump(words, input, *network, out, err);
    return status == tessera::dump::kReaderGone ? tessera::cli::endForGoneReader() : status;
  });
}
