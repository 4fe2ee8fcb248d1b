// The replay's clock on Windows: the standard steady clock, waited on to an absolute deadline,
// so a wake that comes late moves no later one.
#include <thread>

#include "replay.h"

namespace tessera::send {
namespace {

class WindowsReplayClock : public ReplayClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void waitUntil(std::chrono::steady_clock::time_point deadline) override {
    std::this_thread::sleep_until(deadline);
  }
  std::chrono::system_clock::time_point utcNow() override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::unique_ptr<ReplayClock> systemReplayClock() { return std::make_unique<WindowsReplayClock>(); }

}  // namespace tessera::send
