// The built tessera run as a real process, for what only a process shows: the exit status,
// the raw bytes on standard output, standard output that is full, closed, a pipe without a
// reader or a non-blocking pipe, and a run under an address-space limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "help_screens.h"
#include "hex.h"
#include "sanitizers.h"

namespace {

using tessera::testing_screens::kHelpCommandScreen;
using tessera::testing_screens::kHelpScreen;
using tessera::testing_screens::kSubcommandFormScreen;
using test_support::bytes;
using test_support::hex;

// Where the child's standard output goes.
enum class Stdout {
  Pipe,             // a pipe the test reads
  NonBlockingPipe,  // the same with O_NONBLOCK set, read only once the child has filled it
  DevFull,          // /dev/full: every write fails with ENOSPC
  Closed,           // no file descriptor 1 at all
  ReaderGone,       // a pipe whose read end is closed before the run
  SameAsStderr,     // the pipe of standard error, as with 2>&1
};

struct Outcome {
  bool Exited = false;  // ended by exit, not by a signal
  int Status = -1;      // the exit status, when Exited
  int Signal = 0;       // the signal that ended it, otherwise
  std::string Out;
  std::string Err;
  bool PipeWasFull = false;  // NonBlockingPipe: the child filled it before anything was read
};

struct Options {
  Stdout Where = Stdout::Pipe;
  std::string Program = TESSERA_BINARY;
  std::string Argv0 = TESSERA_BINARY;
  std::vector<std::string> Environment = {"COLUMNS=20", "LINES=3", "TERM=dumb"};
  unsigned AlarmSeconds = 0;                 // when set, a run that lasts longer ends by SIGALRM
  rlim_t AddressSpaceLimit = RLIM_INFINITY;  // the child's RLIMIT_AS, set before exec
};

// Reads both pipes until both are at their end.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open = (outFd >= 0 ? 1 : 0) + 1;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Waits until the pipe holds all it can take, so that the child's next write finds it full.
// False if the child ends before that.
bool waitUntilFull(int readFd, pid_t child) {
#ifdef F_GETPIPE_SZ
  const int capacity = fcntl(readFd, F_GETPIPE_SZ);
#else
  const int capacity = 16384;  // the smallest pipe buffer where the size cannot be asked
#endif
  for (;;) {
    int held = 0;
    if (capacity <= 0 || ioctl(readFd, FIONREAD, &held) != 0) return false;
    if (held >= capacity) return true;
    // WNOWAIT leaves the child to be reaped by the caller.
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == child) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs the program with exactly these argument bytes after argv[0].
Outcome run(const std::vector<std::string>& words, const Options& options = {}) {
  std::vector<std::string> argvStrings{options.Argv0};
  argvStrings.insert(argvStrings.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : argvStrings) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = options.Environment;
  std::vector<char*> envp;
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2] = {-1, -1};
  int errPipe[2];
  if (pipe(errPipe) != 0) ADD_FAILURE() << "pipe";
  const bool toPipe = options.Where == Stdout::Pipe || options.Where == Stdout::NonBlockingPipe ||
                      options.Where == Stdout::ReaderGone;
  if (toPipe && pipe(outPipe) != 0) ADD_FAILURE() << "pipe";
  if (options.Where == Stdout::ReaderGone) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  if (options.Where == Stdout::NonBlockingPipe) {
    fcntl(outPipe[1], F_SETFL, fcntl(outPipe[1], F_GETFL) | O_NONBLOCK);
  }
  const int devFull = options.Where == Stdout::DevFull ? open("/dev/full", O_WRONLY) : -1;
  const int devNull = open("/dev/null", O_RDONLY);

  const pid_t pid = fork();
  if (pid == 0) {
    // The child starts with SIGPIPE at its default, whatever the test runner set, so that a
    // tool that did not handle it would die from it.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(devNull, STDIN_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (toPipe) dup2(outPipe[1], STDOUT_FILENO);
    if (options.Where == Stdout::DevFull) dup2(devFull, STDOUT_FILENO);
    if (options.Where == Stdout::Closed) close(STDOUT_FILENO);
    if (options.Where == Stdout::SameAsStderr) dup2(errPipe[1], STDOUT_FILENO);
    if (options.AddressSpaceLimit != RLIM_INFINITY) {
      const rlimit limit{options.AddressSpaceLimit, options.AddressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    for (int fd : {devNull, devFull, errPipe[0], errPipe[1], outPipe[0], outPipe[1]}) {
      if (fd > STDERR_FILENO) close(fd);
    }
    alarm(options.AlarmSeconds);  // kept across execve
    execve(options.Program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  for (int fd : {devNull, devFull, errPipe[1], outPipe[1]}) {
    if (fd >= 0) close(fd);
  }
  Outcome outcome;
  if (options.Where == Stdout::NonBlockingPipe) {
    outcome.PipeWasFull = waitUntilFull(outPipe[0], pid);
  }
  drain(outPipe[0], errPipe[0], outcome.Out, outcome.Err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.Exited = WIFEXITED(status);
  outcome.Status = outcome.Exited ? WEXITSTATUS(status) : -1;
  outcome.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

struct ProcessCase {
  std::string Name;
  std::vector<std::string> Words;
  std::string Out;
  std::string Err;
  int Status;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.Name; }

class Process : public testing::TestWithParam<ProcessCase> {};

TEST_P(Process, ExitStatusAndRawOutput) {
  const ProcessCase& c = GetParam();
  const Outcome outcome = run(c.Words);
  ASSERT_TRUE(outcome.Exited) << "signal " << outcome.Signal;
  EXPECT_EQ(outcome.Status, c.Status);
  EXPECT_EQ(outcome.Out, c.Out);
  EXPECT_EQ(outcome.Err, c.Err);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Process,
    testing::Values(
        ProcessCase{"FramedExample",
                    {"--address", "/synth/freq", "--arg", "440", "--type", "f", "--slip"},
                    bytes({0xc0, 0x2f, 0x73, 0x79, 0x6e, 0x74, 0x68, 0x2f, 0x66, 0x72, 0x65,
                           0x71, 0x00, 0x2c, 0x66, 0x00, 0x00, 0x43, 0xdc, 0x00, 0x00, 0xc0}),
                    "",
                    0},
        // The argument bytes arrive as they are: an invalid UTF-8 byte, a trailing space, an
        // empty word and an END byte, which the framing escapes.
        ProcessCase{"ExactArgumentBytes",
                    {"--address", "/a\xff ", "--arg", "", "--arg", "\xc0", "--slip"},
                    bytes({0xc0, 0x2f, 0x61, 0xff, 0x20, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x73, 0x73,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0xdb, 0xdc, 0x00, 0x00, 0x00, 0xc0}),
                    "",
                    0},
        ProcessCase{"UsageError",
                    {"--address", "/a", "--frob"},
                    std::string{kHelpScreen},
                    "Incorrect Usage: flag provided but not defined: -frob\n\n"
                    "flag provided but not defined: -frob\n",
                    2},
        ProcessCase{"NoWords",
                    {},
                    std::string{kSubcommandFormScreen},
                    "Required flag \"address\" not set\n",
                    2},
        ProcessCase{"ConversionFailure",
                    {"--address", "/a", "--arg", "3000000000", "--type", "i"},
                    "",
                    "cannot parse \"3000000000\" as int32: value out of range\n",
                    2},
        ProcessCase{"UnknownType",
                    {"--address", "/a", "--arg", "1", "--type", "t"},
                    "unhandled osc type: t.\n",
                    "unsupported OSC argument type: \n",
                    2},
        ProcessCase{"Help", {"--help"}, std::string{kHelpScreen}, "", 0},
        ProcessCase{"HelpCommandScreen", {"help", "help"}, std::string{kHelpCommandScreen}, "", 0},
        ProcessCase{"UnknownTopic", {"help", "foo"}, "", "No help topic for 'foo'\n", 2}),
    test_support::caseName);

// macOS, for one, has no /dev/full.
bool haveDevFull() { return access("/dev/full", W_OK) == 0; }

TEST(FailingStandardOutput, DevFullIsAWriteError) {
  if (!haveDevFull()) GTEST_SKIP() << "this system has no /dev/full";
  const Outcome outcome = run({"--address", "/a"}, {.Where = Stdout::DevFull});
  ASSERT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err, "write error: No space left on device\n");
}

TEST(FailingStandardOutput, ClosedIsAWriteError) {
  const Outcome outcome = run({"--address", "/a"}, {.Where = Stdout::Closed});
  ASSERT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err.rfind("write error: ", 0), 0u) << outcome.Err;
  ASSERT_FALSE(outcome.Err.empty());
  EXPECT_EQ(outcome.Err.find('\n'), outcome.Err.size() - 1) << outcome.Err;
}

TEST(FailingStandardOutput, PipeWithoutReaderIsAWriteErrorNotASignal) {
  const Outcome outcome = run({"--address", "/a"}, {.Where = Stdout::ReaderGone});
  ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err, "write error: Broken pipe\n");
}

TEST(FailingStandardOutput, HelpScreensIgnoreWriteErrors) {
  for (Stdout where : {Stdout::DevFull, Stdout::Closed, Stdout::ReaderGone}) {
    if (where == Stdout::DevFull && !haveDevFull()) continue;
    const Outcome outcome = run({"--help"}, {.Where = where});
    ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Err, "");
  }
}

// A message larger than a pipe holds, on a non-blocking pipe that is read only later: the
// writes that find the pipe full must wait and go on, not fail.
TEST(LargeMessage, ArrivesWholeThroughANonBlockingPipe) {
  const std::string text(100000, 'a');
  const Outcome outcome =
      run({"--address", "/a", "--arg", text}, {.Where = Stdout::NonBlockingPipe});
  ASSERT_TRUE(outcome.Exited);
  EXPECT_TRUE(outcome.PipeWasFull) << "the run ended before the pipe was full";
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(outcome.Status, 0);
  const std::string expected = std::string{"/a\0\0,s\0\0", 8} + text + std::string(4, '\0');
  EXPECT_EQ(outcome.Out.size(), expected.size());
  EXPECT_TRUE(outcome.Out == expected);
}

#ifdef POLLNVAL_SHIM
// Where poll answers POLLNVAL or POLLERR for a descriptor on which writes would block, waiting
// for room once more would spin for ever: the write fails instead.
TEST(FailingStandardOutput, PollAnsweringInvalidIsAWriteErrorNotASpin) {
  const Outcome outcome =
      run({"--address", "/a"},
          {.Program = TESSERA_DYNAMIC_BINARY,
           // An AddressSanitizer build must accept a library loaded before its runtime.
           .Environment = {"LD_PRELOAD=" POLLNVAL_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0"},
           .AlarmSeconds = 10});
  ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err, "write error: Resource temporarily unavailable\n");
}

// The flag of such an answer holds for the one write after it: once a write goes through, a
// later one that would block waits again, so a descriptor that takes a byte now and then gets
// the whole message.
TEST(FailingStandardOutput, PollFlagEndsWithTheNextWriteThatGoesThrough) {
  const Outcome outcome = run({"--address", "/a", "--arg", "1", "--type", "i"},
                              {.Program = TESSERA_DYNAMIC_BINARY,
                               .Environment = {"LD_PRELOAD=" POLLNVAL_SHORT_WRITE_SHIM,
                                               "ASAN_OPTIONS=verify_asan_link_order=0"},
                               .AlarmSeconds = 10});
  ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(hex(outcome.Out), "2f 61 00 00 2c 69 00 00 00 00 00 01");
}
#endif

// With both streams on one pipe, the usage-error path shows its order: the notice, the help
// screen, then the message; nothing is held back in a buffer.
TEST(SharedStreams, UsageErrorOrder) {
  const Outcome outcome = run({"--frob"}, {.Where = Stdout::SameAsStderr});
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err, "Incorrect Usage: flag provided but not defined: -frob\n\n" +
                             std::string{kHelpScreen} + "flag provided but not defined: -frob\n");
}

TEST(SharedStreams, MissingAddressOrder) {
  const Outcome outcome = run({}, {.Where = Stdout::SameAsStderr});
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err,
            std::string{kSubcommandFormScreen} + "Required flag \"address\" not set\n");
}

class RenamedExecutable : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "tessera-renamed-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    copy_ = dir_ / "osc-bytes-writer";
    std::filesystem::copy_file(TESSERA_BINARY, copy_);
    std::filesystem::permissions(copy_, std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::filesystem::path copy_;
};

TEST_F(RenamedExecutable, ScreensKeepTheCommandName) {
  const Options renamed{.Program = copy_.string(), .Argv0 = copy_.string()};
  EXPECT_EQ(run({"--help"}, renamed).Out, kHelpScreen);
  EXPECT_EQ(run({"help", "h"}, renamed).Out, kHelpCommandScreen);
  EXPECT_EQ(run({}, renamed).Out, kSubcommandFormScreen);
  EXPECT_EQ(run({"--frob"}, renamed).Out, kHelpScreen);
}

TEST(Screens, DependOnNoProgramNameAndNoEnvironment) {
  EXPECT_EQ(run({"--help"}, {.Argv0 = "another-name", .Environment = {}}).Out, kHelpScreen);
  EXPECT_EQ(run({"--help"}, {.Argv0 = "", .Environment = {"COLUMNS=5", "TERM=xterm-256color"}}).Out,
            kHelpScreen);
}

// Out of memory. Fourteen blobs of 65,535 END bytes (each hex word just under the kernel's
// limit for one argument) need about 11 MiB: the words, their lists, the blobs, the message
// and a frame twice its size. Under a smaller address space the run must end like any other
// failure, at whichever allocation it stops.
class OutOfMemory : public testing::Test {
 protected:
  static constexpr std::size_t kBlobs = 14;
  static constexpr std::size_t kBlobSize = 65535;
  static constexpr rlim_t kMiB = rlim_t{1} << 20;

  static std::vector<std::string> words() {
    std::vector<std::string> words{"--address", "/huge", "--slip"};
    for (std::size_t i = 0; i < kBlobs; ++i) {
      words.insert(words.end(), {"--arg", hexOfEndBytes(), "--type", "b"});
    }
    return words;
  }

  // The frame written out, spelt out piece by piece: the address, the tags, each blob's size
  // 65535, its data with every END escaped as ESC ESC_END, one byte of padding.
  static std::string expectedFrame() {
    std::string frame = "\xc0/huge" + std::string(3, '\0') + "," + std::string(kBlobs, 'b');
    frame += '\0';
    for (std::size_t i = 0; i < kBlobs; ++i) {
      frame += std::string{"\0\0\xff\xff", 4};
      for (std::size_t j = 0; j < kBlobSize; ++j) frame += "\xdb\xdc";
      frame += '\0';
    }
    return frame + "\xc0";
  }

 private:
  static std::string hexOfEndBytes() {
    std::string hex;
    for (std::size_t i = 0; i < kBlobSize; ++i) hex += "c0";
    return hex;
  }
};

TEST_F(OutOfMemory, WithoutALimitTheMessageIsWritten) {
  const Outcome outcome = run(words());
  ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Err, "");
  EXPECT_EQ(outcome.Out.size(), expectedFrame().size());
  EXPECT_TRUE(outcome.Out == expectedFrame());
}

class OutOfMemoryUnderLimit : public OutOfMemory {
 protected:
  void SetUp() override {
#if defined(TESSERA_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, so the tool cannot "
                    "start under any address-space limit";
#elif !TESSERA_STATIC_TOOL
    GTEST_SKIP() << "the limits suit the statically linked tool; loading the shared runtimes "
                    "takes about 7 MiB of address space before the run begins";
#endif
  }
};

TEST_F(OutOfMemoryUnderLimit, SixMiBFailsWithOneLine) {
  const Outcome outcome = run(words(), {.AddressSpaceLimit = 6 * kMiB});
  ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_EQ(outcome.Err, "out of memory\n");
  EXPECT_EQ(outcome.Out.size(), 0u);
}

// From just above what the process needs to start up to past what the message needs, the run
// stops while copying the words, parsing, typing, encoding or framing: each time with the one
// line and no output, and once the limit is high enough, with the whole frame.
TEST_F(OutOfMemoryUnderLimit, EveryLimitGivesTheWholeFrameOrTheOneLine) {
  const std::string frame = expectedFrame();
  std::size_t failed = 0;
  std::size_t written = 0;
  for (rlim_t limit = 4 * kMiB; limit <= 14 * kMiB; limit += kMiB / 4) {
    SCOPED_TRACE(testing::Message() << "limit " << limit / 1024 << " KiB");
    const Outcome outcome = run(words(), {.AddressSpaceLimit = limit});
    ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Signal;
    if (outcome.Status == 0) {
      EXPECT_EQ(outcome.Err, "");
      EXPECT_TRUE(outcome.Out == frame) << outcome.Out.size() << " bytes";
      ++written;
    } else {
      EXPECT_EQ(outcome.Status, 2);
      EXPECT_EQ(outcome.Err, "out of memory\n");
      EXPECT_EQ(outcome.Out.size(), 0u);
      ++failed;
    }
  }
  // Both ends of the range must be reached, or the limits no longer test anything.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(written, 0u);
}

}  // namespace
