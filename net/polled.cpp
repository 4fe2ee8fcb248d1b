// The portable side of Readiness (system.h): the watched sockets kept in a list that each wait
// hands to the system's poll through the Waiter.
#include <algorithm>

#include "system.h"

namespace tessera::net::sys {
namespace {

class PolledReadiness : public Readiness {
 public:
  // The entry and its key go in at the same index, and wait() relies on that pairing to turn a
  // ready descriptor back into its key.
  bool watch(NativeSocket s, std::size_t key) override {
    entries_.push_back(PollEntry{s, POLLIN, 0});
    keys_.push_back(key);
    return true;
  }

  void unwatch(NativeSocket s) override {
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [s](const PollEntry& entry) { return entry.fd == s; });
    if (at == entries_.end()) return;
    const auto index = static_cast<std::size_t>(at - entries_.begin());
    // The last pair moves into the gap in both lists, so nothing else shifts and the indexes still
    // agree. With keys 5, 6, 7, removing the first leaves 7, 6, so the order of watching is not
    // kept.
    entries_[index] = entries_.back();
    keys_[index] = keys_.back();
    entries_.pop_back();
    keys_.pop_back();
  }

  Result<bool> wait(Waiter& waiter, std::optional<std::chrono::milliseconds> timeout,
                    std::vector<std::size_t>& ready) override {
    ready.clear();
    for (PollEntry& entry : entries_) entry.revents = 0;
    Result<bool> waited = waiter.wait(entries_, timeout);
    if (!waited || !waited.value()) return waited;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // A hang-up or an error counts as ready too, since poll reports those unasked.
      if (entries_[i].revents != 0) ready.push_back(keys_[i]);
    }
    return true;
  }

 private:
  std::vector<PollEntry> entries_;
  std::vector<std::size_t> keys_;
};

}  // namespace

Result<std::unique_ptr<Readiness>> Readiness::open() {
  return std::unique_ptr<Readiness>{std::make_unique<PolledReadiness>()};
}

}  // namespace tessera::net::sys
