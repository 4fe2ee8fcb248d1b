// The POSIX side of the seam in system.h.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "system.h"

namespace tessera::net::sys {

int lastError() { return errno; }
bool interrupted(int code) { return code == EINTR; }
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }
bool refusedEarlier(int code) { return code == ECONNREFUSED; }
std::string reason(int code) { return std::strerror(code); }
std::string resolveReason(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
}

void closeSocket(NativeSocket s) { ::close(s); }
void endWriting(NativeSocket s) { ::shutdown(s, SHUT_WR); }

bool makeNonBlocking(NativeSocket s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}

bool limitReceiveWait(NativeSocket s, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  const timeval most{static_cast<decltype(timeval::tv_sec)>(ms / 1000),
                     static_cast<decltype(timeval::tv_usec)>((ms % 1000) * 1000)};
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most) == 0 &&
         ::fcntl(s, F_SETFD, FD_CLOEXEC) == 0;
}

void ignoreRefusedSends(NativeSocket) {}

bool sharePort([[maybe_unused]] NativeSocket s) {
#ifdef SO_REUSEPORT
  const int on = 1;
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0;
#else
  return true;
#endif
}

SocketLibrary::SocketLibrary() : started_(true) {}
SocketLibrary::~SocketLibrary() = default;

namespace {

// A pipe: one byte written per wake, all read by drain.
class PipeWakeup : public Wakeup {
 public:
  PipeWakeup(int read, int write) : read_(read), write_(write) {}
  ~PipeWakeup() override {
    ::close(read_);
    ::close(write_);
  }
  PipeWakeup(const PipeWakeup&) = delete;
  PipeWakeup& operator=(const PipeWakeup&) = delete;

  NativeSocket handle() const override { return read_; }
  void wake() override {
    const char one = 1;
    // A full pipe is woken already.
    while (::write(write_, &one, 1) < 0 && errno == EINTR) {
    }
  }
  void drain() override {
    char bytes[64];
    while (::read(read_, bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int read_;
  int write_;
};

}  // namespace

Result<std::unique_ptr<Wakeup>> Wakeup::open() {
  int ends[2];
  if (::pipe(ends) != 0) {
    return Error{ErrorCode::ListenFailed, "cannot make a wakeup pipe: " + reason(errno)};
  }
  auto wakeup = std::make_unique<PipeWakeup>(ends[0], ends[1]);
  if (!makeNonBlocking(ends[0]) || !makeNonBlocking(ends[1])) {
    return Error{ErrorCode::ListenFailed, "cannot make a wakeup pipe: " + reason(errno)};
  }
  return std::unique_ptr<Wakeup>{std::move(wakeup)};
}

namespace {

// Waits until one of the descriptors can be read, with `mask` as the signal mask for the wait
// alone. macOS has no ppoll; its pselect waits the same way on the few descriptors a server
// holds, each of which must be below FD_SETSIZE to be named.
int waitReadable(std::vector<PollEntry>& entries, const timespec* timeout, const sigset_t* mask) {
#ifdef __APPLE__
  fd_set readable;
  FD_ZERO(&readable);
  int highest = -1;
  for (PollEntry& entry : entries) {
    if (entry.fd < 0 || entry.fd >= FD_SETSIZE) {
      errno = EINVAL;
      return -1;
    }
    entry.revents = 0;
    FD_SET(entry.fd, &readable);
    highest = std::max(highest, entry.fd);
  }
  const int ready = ::pselect(highest + 1, &readable, nullptr, nullptr, timeout, mask);
  if (ready > 0) {
    for (PollEntry& entry : entries) {
      if (FD_ISSET(entry.fd, &readable)) entry.revents = POLLIN;
    }
  }
  return ready;
#else
  return ::ppoll(entries.data(), entries.size(), timeout, mask);
#endif
}

// Whether SIGINT or SIGTERM has come since the waiter began. The one piece of state a signal
// handler can leave for the loop it interrupted: a receive that waits by itself has no signal
// mask to be given for the wait alone (as ppoll has), so the loop looks at this flag before each
// receive instead.
volatile std::sig_atomic_t stopSignalled = 0;

// Notes the signal; a wait or a receive that it interrupts returns EINTR, since the handler is
// installed without SA_RESTART.
extern "C" void noteStopSignal(int) { stopSignalled = 1; }

}  // namespace

struct Waiter::State {
  StopSignalUse Use;
  sigset_t FormerMask;
  sigset_t WaitMask;
  struct sigaction FormerInt {};
  struct sigaction FormerTerm {};
};

Waiter::Waiter(StopSignalUse use) : state_(std::make_unique<State>()) {
  state_->Use = use;
  if (use == StopSignalUse::Ignored) return;
  stopSignalled = 0;
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  struct sigaction catching {};
  catching.sa_handler = noteStopSignal;
  sigemptyset(&catching.sa_mask);
  ::sigaction(SIGINT, &catching, &state_->FormerInt);
  ::sigaction(SIGTERM, &catching, &state_->FormerTerm);
  ::pthread_sigmask(use == StopSignalUse::BlockedBetweenWaits ? SIG_BLOCK : SIG_UNBLOCK, &stops,
                    &state_->FormerMask);
  state_->WaitMask = state_->FormerMask;
  sigdelset(&state_->WaitMask, SIGINT);
  sigdelset(&state_->WaitMask, SIGTERM);
}

Waiter::~Waiter() {
  if (state_->Use == StopSignalUse::Ignored) return;
  ::sigaction(SIGINT, &state_->FormerInt, nullptr);
  ::sigaction(SIGTERM, &state_->FormerTerm, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &state_->FormerMask, nullptr);
}

Result<bool> Waiter::wait(std::vector<PollEntry>& entries,
                          std::optional<std::chrono::milliseconds> timeout) {
  timespec limit{};
  if (timeout) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
    limit.tv_sec = static_cast<decltype(limit.tv_sec)>(ms / 1000);
    limit.tv_nsec = static_cast<decltype(limit.tv_nsec)>((ms % 1000) * 1000000);
  }
  const bool catching = state_->Use != StopSignalUse::Ignored;
  for (;;) {
    if (waitReadable(entries, timeout ? &limit : nullptr, catching ? &state_->WaitMask : nullptr) >=
        0) {
      return true;
    }
    const int code = lastError();
    if (interrupted(code)) {
      if (catching) return false;
      continue;
    }
    return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(code)};
  }
}

// The flag, and when the signals are blocked, one pending, which is let through to the handler
// then, so that none is left to reach the former handler when the waiter ends. Costs a system
// call only when blocked.
bool Waiter::stopWaiting() {
  if (state_->Use == StopSignalUse::Ignored) return false;
  if (stopSignalled != 0) return true;
  if (state_->Use == StopSignalUse::CaughtBetweenWaits) return false;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  if (sigismember(&pending, SIGINT) != 1 && sigismember(&pending, SIGTERM) != 1) return false;
  sigset_t blocked;
  ::pthread_sigmask(SIG_SETMASK, &state_->WaitMask, &blocked);
  ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  return true;
}

const sigset_t* Waiter::waitMask() const {
  return state_->Use != StopSignalUse::Ignored ? &state_->WaitMask : nullptr;
}

bool Waiter::catchesStopSignals() const { return state_->Use != StopSignalUse::Ignored; }

std::optional<std::size_t> raiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  const auto want = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tessera::net::sys
