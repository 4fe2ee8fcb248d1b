// The replay's clock on POSIX systems: CLOCK_MONOTONIC, waited on to an absolute deadline, so a
// wake that comes late moves no later one, by a sleep and then a short spin. On Linux the thread's
// timer slack, 50 µs unless set, is made 1 ns: a replay is all waits, and the slack would make
// every packet late by it.
#include <time.h>

#include <cerrno>
#include <thread>

#include "replay.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tessera::send {
namespace {

// A timed sleep ends some tens of µs after its deadline (the timer's interrupt, then the
// scheduler), and more on a busy machine: every packet would be late by as much. So the wait
// sleeps to this much before the deadline and reads the clock until the deadline comes, which
// costs at most this much of one core's time per packet and only where the wake comes early
// enough; when it comes later, the packet goes at once.
constexpr std::chrono::microseconds kSpin{50};

void sleepUntil(std::chrono::steady_clock::time_point deadline) {
#ifdef TIMER_ABSTIME
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  timespec at{};
  at.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
  at.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
#else
  std::this_thread::sleep_until(deadline);
#endif
}

class PosixReplayClock : public ReplayClock {
 public:
  PosixReplayClock() {
#ifdef __linux__
    (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  }

  std::chrono::steady_clock::time_point now() override {
#ifdef TIMER_ABSTIME
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return std::chrono::steady_clock::time_point{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds{at.tv_sec} + std::chrono::nanoseconds{at.tv_nsec})};
#else
    return std::chrono::steady_clock::now();
#endif
  }

  void waitUntil(std::chrono::steady_clock::time_point deadline) override {
    const std::chrono::steady_clock::time_point wake = deadline - kSpin;
    if (now() < wake) sleepUntil(wake);
    while (now() < deadline) {
    }
  }

  std::chrono::system_clock::time_point utcNow() override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::unique_ptr<ReplayClock> systemReplayClock() { return std::make_unique<PosixReplayClock>(); }

}  // namespace tessera::send
