// tessera-dump's output under pressure, as a process. In a flood where every receive gives a
// full batch, so the socket is never seen empty, its lines must still go out, at the latest after
// every 64 datagrams, rather than pile up until the flood ends: a preloaded receive
// (tests/support/full_batch_shim.cpp) makes the flood, 100 datagrams /n ,i 1 ... /n ,i 100, then
// a receive that waits for a signal. And a reader that goes away ends the run quietly.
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

// `tessera-dump | head -n 1`: head takes its line and goes; tessera-dump, with more to write than
// the pipe holds, ends as cat and grep do, by SIGPIPE (status 141 in the shell) and with nothing
// on standard error.
TEST(DumpIntoAPipe, EndsQuietlyWhenItsReaderGoes) {
  // 50,000 SLIP frames of /synth/freq ,f 440: a megabyte of lines.
  const std::string frame = std::string{"\xc0/synth/freq\0,f\0\0\x43\xdc\0\0\xc0", 22};
  std::string frames;
  for (int i = 0; i < 50'000; ++i) frames += frame;
  const ProcessResult ran = run(
      {"bash", "-c", "\"$0\" | head -n 1; echo \"${PIPESTATUS[0]}\" >&2", TESSERA_DUMP_EXECUTABLE},
      frames, kRunTimeout);
  ASSERT_EQ(ran.Error, "") << ran.summary();
  EXPECT_EQ(ran.Stdout, "/synth/freq ,f 440\n");
  EXPECT_EQ(ran.Stderr, "141\n");
}

}  // namespace
}  // namespace peers
