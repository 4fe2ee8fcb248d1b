// The replay's clock on Windows: the standard steady clock, waited on to an absolute deadline,
// so a wake that comes late moves no later one.
#include <thread>

#include "replay.h"

namespace tessera::send {
namespace {

class WindowsReplayClock : public ReplayClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  // A sleep can end short of its deadline (the system's timer is coarser than the steady
  // clock), so it is taken again until the deadline has passed.
  void waitUntil(std::chrono::steady_clock::time_point deadline) override {
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
  }
  std::chrono::system_clock::time_point utcNow() override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::unique_ptr<ReplayClock> systemReplayClock() { return std::make_unique<WindowsReplayClock>(); }

}  // namespace tessera::send
