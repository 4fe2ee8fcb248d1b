// tessera-dump in a flood where every receive gives a full batch, so the socket is never seen
// empty: its lines must still go out, at the latest after every 64 datagrams, rather than pile
// up until the flood ends. A preloaded receive (tests/support/full_batch_shim.cpp) makes the
// flood: 100 datagrams /n ,i 1 ... /n ,i 100, then a receive that waits for a signal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "processes.h"

namespace peers {
namespace {

// The environment of the one child started while it is alive.
class PreloadedEnvironment {
 public:
  explicit PreloadedEnvironment(const char* library) {
    ::setenv("LD_PRELOAD", library, 1);
    // An AddressSanitizer build must accept a library loaded before its runtime.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  }
  ~PreloadedEnvironment() {
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ASAN_OPTIONS");
  }
};

TEST(DumpInAFlood, WritesItsLinesAtLeastEvery64Datagrams) {
  BackgroundProcess dump;
  {
    const PreloadedEnvironment preloaded(FULL_BATCH_SHIM);
    ASSERT_EQ(dump.start({TESSERA_DUMP_EXECUTABLE, "udp://127.0.0.1:0"}), "");
  }
  // The socket is never empty, so only the bound on what is held back writes lines: the first
  // 64 at the latest once their 64th datagram is given, in order.
  dump.readLines(64, kReceiveTimeout);
  std::string expected;
  for (int value = 1; value <= 64; ++value) {
    expected += "127.0.0.1:9 /n ,i " + std::to_string(value) + "\n";
  }
  EXPECT_TRUE(dump.output().starts_with(expected)) << dump.output() << dump.errors();
  dump.stop();
  EXPECT_EQ(dump.exitStatus(), 0) << dump.errors();
}

}  // namespace
}  // namespace peers
