/*
 * Reads standard input and writes to descriptors through the system's own calls, with the platform
 * differences kept in one pair of wrappers. Failures are built from errno. prepareStandardStreams
 * has to run before the first write, so that a reader that has gone shows up as EPIPE instead of a
 * signal that ends the process; endForGoneReader can then still end it by that signal.
 */
#include "descriptors.h"

#include "failures.h"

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
#include <string>

namespace tessera::cli {
namespace {

#ifdef _WIN32
// The C runtime takes an unsigned int count and returns an int.
constexpr std::size_t kLargestCount = std::size_t{1} << 30;
std::ptrdiff_t readSome(std::span<std::uint8_t> into) {
  // Without the cap, a 4 GiB span would be cast to a count of 0, and the empty read would look
  // like the end of input.
  return ::_read(0, into.data(), static_cast<unsigned int>(std::min(into.size(), kLargestCount)));
}
std::ptrdiff_t writeSome(int fd, std::string_view bytes) {
  return ::_write(fd, bytes.data(),
                  static_cast<unsigned int>(std::min(bytes.size(), kLargestCount)));
}
#else
std::ptrdiff_t readSome(std::span<std::uint8_t> into) {
  return ::read(0, into.data(), into.size());
}
std::ptrdiff_t writeSome(int fd, std::string_view bytes) {
  return ::write(fd, bytes.data(), bytes.size());
}
#endif

}  // namespace

void prepareStandardStreams() {
#ifdef _WIN32
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
#else
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

int endForGoneReader() {
  constexpr int kSigpipeStatus = 128 + 13;  // a shell's status for a death by SIGPIPE
#ifndef _WIN32
  // Raising the signal while it is still ignored would do nothing, so the default action is
  // restored first.
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
#endif
  return kSigpipeStatus;  // the signal is blocked, or there is none
}

std::ptrdiff_t readStandardInput(std::span<std::uint8_t> into) {
  for (;;) {
    const std::ptrdiff_t got = readSome(into);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Uses errno as the failed read left it, so no other call may come in between.
Error standardInputFailure() { return failure(Failure::ReadFailed, {std::strerror(errno)}); }

Result<std::size_t> StandardInput::read(std::span<std::uint8_t> into) {
  const std::ptrdiff_t got = readStandardInput(into);
  if (got >= 0) return static_cast<std::size_t>(got);
  // A reset by the peer, possible when standard input is a socket, counts as the end of input.
  if (errno == ECONNRESET) return std::size_t{0};
  return standardInputFailure();
}

Status DescriptorSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::ptrdiff_t written = writeSome(fd_, bytes);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(errno == EPIPE ? Failure::ReaderGone : Failure::WriteFailed,
                     {std::strerror(errno)});
    }
    // A write may take only part: if 4 of 10 bytes go out, the loop continues with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

}  // namespace tessera::cli
