// The process shell around runTessera: standard output and standard error as sinks over the
// file descriptors, and the exit status.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tool.h"

namespace {

class FileDescriptorSink : public tessera::cli::OutputSink {
 public:
  explicit FileDescriptorSink(int fd) : fd_(fd) {}

  // Writes everything: a short write or an interrupted call continues where it stopped, and
  // a non-blocking descriptor that is full (a pipe shared with the caller, say) is waited on.
  tessera::Status write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable()) continue;
        return tessera::Error{std::string{"write error: "} + std::strerror(errno)};
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return tessera::success();
  }

 private:
  // False, with errno set, when waiting fails.
  bool waitUntilWritable() const {
    pollfd ready{fd_, POLLOUT, 0};
    while (::poll(&ready, 1, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe must come back as EPIPE and end as a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  FileDescriptorSink out(STDOUT_FILENO);
  FileDescriptorSink err(STDERR_FILENO);
  return tessera::cli::runTessera(words, out, err);
}
