// The process shell around runSend: standard input as the packets' source, standard output and
// standard error as sinks, the system's sockets, the exit status, and running out of memory as
// one more failure.
#include <cerrno>
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "common/process.h"
#include "send.h"

namespace {

class StandardInput : public tessera::send::Input {
 public:
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    const std::ptrdiff_t got = tessera::cli::readStandardInput(into);
    if (got >= 0) return static_cast<std::size_t>(got);
    // A socket whose writer went away is the end of input, like a closed pipe.
    if (errno == ECONNRESET) return std::size_t{0};
    return tessera::cli::standardInputFailure();
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A closed connection or pipe must come back as an error from the write, not end the process.
  tessera::cli::prepareStandardStreams();
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  return tessera::cli::runWithinMemory("tessera-send: ", err, [&] {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    StandardInput input;
    const std::unique_ptr<tessera::send::Network> network = tessera::send::systemNetwork();
    return tessera::send::runSend(words, input, *network, out, err);
  });
}
