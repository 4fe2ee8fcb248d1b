// Standard input, output and error as the operating system's file descriptors, for the process
// shells of the commands that read a stream and write lines (the tool itself has a write loop of
// its own, which also waits on descriptors that would block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "byte_source.h"
#include "output_sink.h"
#include "tessera/result.h"

namespace tessera::cli {

// Makes the standard streams carry bytes as they are: binary on Windows; elsewhere a reader that
// goes away on standard output makes the write fail instead of ending the process.
void prepareStandardStreams();

// One read of standard input into `into`, retried when a signal interrupts it: the count (0 at
// the end of input), or -1 with errno saying why.
std::ptrdiff_t readStandardInput(std::span<std::uint8_t> into);

// The failure of a read that gave -1, from errno.
Error standardInputFailure();

// Standard input as a byte source. A connection reset on a socket given as standard input is its
// end, as a closed pipe is: what arrived before it is read as a whole stream.
class StandardInput : public ByteSource {
 public:
  Result<std::size_t> read(std::span<std::uint8_t> into) override;
};

// How a command ends whose standard output lost its reader (a write failed with ReaderGone),
// when that is the normal end of a pipeline, as in `tessera-dump ... | head -n 1`: quietly, as
// cat and grep do. Elsewhere than Windows the process ends by SIGPIPE, as theirs does, so that a
// shell sees status 141; on Windows, which has no such signal, it exits with that status.
int endForGoneReader();

// Writes everything to a descriptor, going on after a short or interrupted write. A write that
// fails because the reader went away (EPIPE) fails with ReaderGone, any other with WriteFailed;
// the message is "write error: <the system's reason>" for both.
class DescriptorSink : public OutputSink {
 public:
  explicit DescriptorSink(int fd) : fd_(fd) {}
  Status write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace tessera::cli
