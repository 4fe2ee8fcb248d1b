// The process shell around runSend: standard input as the packets' source, standard output and
// standard error as sinks, the system's sockets, the exit status, and running out of memory as
// one more failure.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "send.h"

namespace {

#ifdef _WIN32
// The C runtime takes an unsigned int count and returns an int.
int readSome(std::span<std::uint8_t> into) {
  return ::_read(0, into.data(),
                 static_cast<unsigned int>(std::min<std::size_t>(into.size(), 1u << 30)));
}
int writeSome(int fd, std::string_view bytes) {
  return ::_write(fd, bytes.data(),
                  static_cast<unsigned int>(std::min<std::size_t>(bytes.size(), 1u << 30)));
}
#else
ssize_t readSome(std::span<std::uint8_t> into) { return ::read(0, into.data(), into.size()); }
ssize_t writeSome(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size());
}
#endif

class StandardInput : public tessera::send::Input {
 public:
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    for (;;) {
      const auto got = readSome(into);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      // A socket whose writer went away is the end of input, like a closed pipe.
      if (errno == ECONNRESET) return std::size_t{0};
      return tessera::Error{tessera::ErrorCode::ReadFailed,
                            std::string{"cannot read standard input: "} + std::strerror(errno)};
    }
  }
};

// Standard output takes only the help screen and the version, standard error one line.
class FileDescriptorSink : public tessera::cli::OutputSink {
 public:
  explicit FileDescriptorSink(int fd) : fd_(fd) {}

  tessera::Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto written = writeSome(fd_, bytes);
      if (written < 0) {
        if (errno == EINTR) continue;
        return tessera::Error{tessera::ErrorCode::WriteFailed,
                              std::string{"write error: "} + std::strerror(errno)};
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return tessera::success();
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  // A closed connection or pipe must come back as an error from the write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  FileDescriptorSink out(1);
  FileDescriptorSink err(2);
  try {
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    StandardInput input;
    const std::unique_ptr<tessera::send::Network> network = tessera::send::systemNetwork();
    return tessera::send::runSend(words, input, *network, out, err);
  } catch (const std::bad_alloc&) {
    try {
      (void)err.write("tessera-send: out of memory\n");
    } catch (const std::bad_alloc&) {
    }
    return 2;
  }
}
