// Preloaded into a dynamically linked tessera, makes standard output behave as a non-blocking
// terminal does on macOS: every write to it would block, and poll answers POLLNVAL instead of
// waiting. A write loop that waits for room again after such an answer never ends.
//
// Built with SHIM_SHORT_WRITE_EVERY_OTHER, every other write to standard output goes through
// instead, one byte of it: a descriptor that poll flags but that takes data now and then, on
// which a write loop must go on to the end.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd == STDOUT_FILENO) {
#ifdef SHIM_SHORT_WRITE_EVERY_OTHER
    // The process's writes to standard output, counted; the tool writes from one thread.
    static unsigned long writes = 0;
    if (++writes % 2 == 0 && size > 0) return syscall(SYS_write, fd, data, size_t{1});
#endif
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
