// What the tests that run peers share: skipping (or, in CI, failing) when a peer is missing, and
// a pseudo-terminal that stands in for a serial device.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace peers {

// CI installs every peer and sets TESSERA_REQUIRE_PEERS, so that a failed install fails there
// instead of passing as skipped.
inline bool peersRequired() { return std::getenv("TESSERA_REQUIRE_PEERS") != nullptr; }

#define REQUIRE_PEER(available, reason)                                             \
  do {                                                                              \
    if (!(available)) {                                                             \
      if (peersRequired()) FAIL() << (reason) << " (TESSERA_REQUIRE_PEERS is set)"; \
      GTEST_SKIP() << (reason);                                                     \
    }                                                                               \
  } while (false)

inline std::string notOnPath(const std::string& program, const std::string& package) {
  return program + " was not found on PATH (Debian package " + package + ")";
}

// A pseudo-terminal stands in for the serial device: its other side reads what the device
// would carry.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    // Held open for the whole test, so that the device keeps its settings between the runs.
    held_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    if (held_ >= 0) ::close(held_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return held_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

 private:
  int master_ = -1;
  int held_ = -1;
  std::string path_;
};

}  // namespace peers
