// Preloaded into a dynamically linked tessera, makes standard output behave as a non-blocking
// terminal does on macOS: every write to it would block, and poll answers POLLNVAL instead of
// waiting. A write loop that waits for room again after such an answer never ends.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd == STDOUT_FILENO) {
    errno = EAGAIN;
    return -1;
  }
  return syscall(SYS_write, fd, data, size);
}

// glibc declares poll's array as written only, so GCC takes reading its fd for reading
// uninitialised memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  int flagged = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd == STDOUT_FILENO) {
      fds[i].revents = POLLNVAL;
      ++flagged;
    }
  }
  if (flagged > 0) return flagged;
  timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  return ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, nullptr);
}
