// The process shell around runDump: standard input, standard output and standard error over
// their file descriptors, and the system's sockets.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "dump.h"
#include "listen.h"

namespace {

#ifdef _WIN32
int readSome(std::span<std::uint8_t> into) {
  return ::_read(0, into.data(),
                 static_cast<unsigned>(std::min<std::size_t>(into.size(), 1 << 30)));
}
int writeSome(int fd, std::string_view bytes) {
  return ::_write(fd, bytes.data(),
                  static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1 << 30)));
}
#else
ssize_t readSome(std::span<std::uint8_t> into) { return ::read(0, into.data(), into.size()); }
ssize_t writeSome(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size());
}
#endif

class StandardInput : public tessera::dump::Input {
 public:
  tessera::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    for (;;) {
      const auto got = readSome(into);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      return tessera::Error{tessera::ErrorCode::ReadFailed,
                            std::string{"cannot read standard input: "} + std::strerror(errno)};
    }
  }
};

// Writes everything, going on after a short or interrupted write.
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
  // A reader that goes away on standard output ends the run as a write error.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  StandardInput input;
  FileDescriptorSink out(1);
  FileDescriptorSink err(2);
  const std::unique_ptr<tessera::dump::Network> network = tessera::dump::systemNetwork();
  return tessera::dump::runDump(words, input, *network, out, err);
}
