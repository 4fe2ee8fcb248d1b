// The process shell around runDump: standard input, standard output and standard error over
// their file descriptors, and the system's sockets and serial ports.
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "dump.h"
#include "listen.h"

int main(int argc, char** argv) {
  // A reader that goes away on standard output ends the run as a write error.
  tessera::cli::prepareStandardStreams();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  tessera::cli::StandardInput input;
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  const std::unique_ptr<tessera::dump::Network> network = tessera::dump::systemNetwork();
  const std::unique_ptr<tessera::cli::SerialPorts> ports = tessera::cli::systemSerialPorts();
  return tessera::dump::runDump(words, input, *network, *ports, out, err);
}
