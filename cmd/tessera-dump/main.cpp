// The process shell around runDump: standard input, standard output and standard error over
// their file descriptors, the system's sockets and serial ports, and running out of memory as
// one more failure.
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "common/process.h"
#include "dump.h"
#include "listen.h"

int main(int argc, char** argv) {
  // A reader that goes away on standard output makes a write fail, and the run end quietly.
  tessera::cli::prepareStandardStreams();
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  return tessera::cli::runWithinMemory("tessera-dump: ", err, [&] {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    tessera::cli::StandardInput input;
    const std::unique_ptr<tessera::dump::Network> network = tessera::dump::systemNetwork();
    const std::unique_ptr<tessera::cli::SerialPorts> ports = tessera::cli::systemSerialPorts();
    const int status = tessera::dump::runDump(words, input, *network, *ports, out, err);
    return status == tessera::dump::kReaderGone ? tessera::cli::endForGoneReader() : status;
  });
}
