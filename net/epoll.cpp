// Linux's side of Readiness (system.h): an epoll set, so that a wait among a thousand
// connections costs what is ready, not what is open.
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "system.h"

namespace tessera::net::sys {
namespace {

class EpollReadiness : public Readiness {
 public:
  explicit EpollReadiness(int set) : set_(set) {}
  ~EpollReadiness() override { ::close(set_); }
  EpollReadiness(const EpollReadiness&) = delete;
  EpollReadiness& operator=(const EpollReadiness&) = delete;

  bool watch(NativeSocket s, std::size_t key) override {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(set_, EPOLL_CTL_ADD, s, &event) == 0;
  }

  void unwatch(NativeSocket s) override { (void)::epoll_ctl(set_, EPOLL_CTL_DEL, s, nullptr); }

  Result<bool> wait(Waiter& waiter, std::optional<std::chrono::milliseconds> timeout,
                    std::vector<std::size_t>& ready) override {
    ready.clear();
    // epoll counts in int milliseconds; a longer wait is cut to that and reported as time passed.
    constexpr std::chrono::milliseconds::rep kLongest = 1 << 30;
    const int limit = timeout ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                    timeout->count(), 0, kLongest))
                              : -1;
    for (;;) {
      const int got = ::epoll_pwait(set_, events_.data(), static_cast<int>(events_.size()), limit,
                                    waiter.waitMask());
      if (got >= 0) {
        for (int i = 0; i < got; ++i) {
          ready.push_back(static_cast<std::size_t>(events_[static_cast<std::size_t>(i)].data.u64));
        }
        return true;
      }
      const int code = lastError();
      if (interrupted(code)) {
        if (waiter.catchesStopSignals()) return false;
        continue;
      }
      return Error{ErrorCode::ListenFailed, "cannot wait: " + reason(code)};
    }
  }

 private:
  int set_;
  // Those ready beyond one wait's room are given by the next: the set is level-triggered.
  std::array<epoll_event, 256> events_{};
};

}  // namespace

Result<std::unique_ptr<Readiness>> Readiness::open() {
  const int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) {
    return Error{ErrorCode::ListenFailed, "cannot make an epoll set: " + reason(lastError())};
  }
  return std::unique_ptr<Readiness>{std::make_unique<EpollReadiness>(set)};
}

}  // namespace tessera::net::sys
