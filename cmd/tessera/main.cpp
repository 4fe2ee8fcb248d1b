// The process shell around tool::run: standard output and standard error as sinks over the
// file descriptors, the exit status, and running out of memory as one more failure.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/process.h"
#include "tool.h"

namespace {

#ifdef _WIN32

// The C runtime's write takes an unsigned int count and returns an int, so a large output goes
// in pieces. On a pipe without a reader it fails with the system's own code, which the runtime
// does not map to EPIPE.
int writeSome(int fd, std::string_view bytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  _doserrno = 0;
  const int written =
      ::_write(fd, bytes.data(), static_cast<unsigned int>(std::min(bytes.size(), kPiece)));
  if (written < 0 && (_doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA)) errno = EPIPE;
  return written;
}

// Anonymous pipes, files and consoles block, so a write never waits for room here.
bool waitUntilWritable(int, bool*) { return false; }

#else

ssize_t writeSome(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size());
}

// False, with errno set, when waiting fails. `flagged` tells whether poll answered with an
// error or an invalid descriptor (a non-blocking terminal on some systems) instead of room.
bool waitUntilWritable(int fd, bool* flagged) {
  pollfd ready{fd, POLLOUT, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  *flagged = (ready.revents & (POLLERR | POLLNVAL)) != 0;
  return true;
}

#endif

class FileDescriptorSink : public tessera::cli::OutputSink {
 public:
  explicit FileDescriptorSink(int fd) : fd_(fd) {}

  // Writes everything: a short write or an interrupted call continues where it stopped, and
  // a non-blocking descriptor that is full (a pipe shared with the caller, say) is waited on.
  // When poll flagged an error, the next write tells which; if that write would still block,
  // waiting again would only spin, so it fails.
  tessera::Status write(std::string_view bytes) override {
    bool flagged = false;
    while (!bytes.empty()) {
      const auto written = writeSome(fd_, bytes);
      if (written < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !flagged &&
            waitUntilWritable(fd_, &flagged)) {
          continue;
        }
        return tessera::cli::failure(tessera::cli::Failure::WriteFailed, {std::strerror(errno)});
      }
      flagged = false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return tessera::success();
  }

 private:
  int fd_;
};

// Sets up the streams, then runs the command on the words that `makeWords` gives. Running out of
// memory anywhere in that, the words included, ends the run as one more failure: standard
// output gets each message or screen in one write made after everything it needs was built, so
// by then it holds nothing but whole pieces.
template <typename MakeWords>
int runProcess(MakeWords makeWords) {
#ifdef _WIN32
  // The C runtime would turn each line feed into a carriage return and a line feed.
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  // A closed pipe must come back as EPIPE and end as a write error, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  FileDescriptorSink out(1);
  FileDescriptorSink err(2);
  // The tool's failures carry no program name.
  return tessera::cli::runWithinMemory("", err,
                                       [&] { return tessera::tool::run(makeWords(), out, err); });
}

}  // namespace

#ifdef _WIN32

// The arguments as UTF-16, converted to UTF-8: the narrow ones would be in the ANSI code page,
// with every character outside it replaced.
int wmain(int argc, wchar_t** argv) {
  return runProcess([argc, argv] {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
      const int size = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
      std::string word(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), size, nullptr, nullptr);
      word.pop_back();  // the terminating NUL
      words.push_back(std::move(word));
    }
    return words;
  });
}

#else

int main(int argc, char** argv) {
  return runProcess(
      [argc, argv] { return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc); });
}

#endif
