// The process shell around runSend: standard input as the packets' source, standard output and
// standard error as sinks, the system's sockets, the exit status, and running out of memory as
// one more failure.
#include <string>
#include <vector>

#include "common/descriptors.h"
#include "common/process.h"
#include "send.h"

int main(int argc, char** argv) {
  // A closed connection or pipe must come back as an error from the write, not end the process.
  tessera::cli::prepareStandardStreams();
  tessera::cli::DescriptorSink out(1);
  tessera::cli::DescriptorSink err(2);
  return tessera::cli::runWithinMemory("tessera-send: ", err, [&] {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    tessera::cli::StandardInput input;
    const std::unique_ptr<tessera::send::Network> network = tessera::send::systemNetwork();
    const std::unique_ptr<tessera::cli::SerialPorts> ports = tessera::cli::systemSerialPorts();
    return tessera::send::runSend(words, input, *network, *ports, out, err);
  });
}
