// The built tessera-dump under load on loopback TCP: a thousand clients connected at once, a
// tenth of them breaking their streams, with every message of the others printed; the bound on
// connections, and the open-file limit it raises. Bounded in clients, messages and time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_socket.h"
#include "peer_support.h"
#include "processes.h"

namespace peers {
namespace {

const std::string kDump = TESSERA_DUMP_EXECUTABLE;

std::string bigEndian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
          static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
}

// /load ,ii CLIENT COUNT after its size: the line "/load ,ii CLIENT COUNT".
std::string sizedMessage(std::uint32_t client, std::uint32_t count) {
  const std::string message =
      std::string("/load\0\0\0,ii\0", 12) + bigEndian(client) + bigEndian(count);
  return bigEndian(static_cast<std::uint32_t>(message.size())) + message;
}

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The soft limit on open files, set for as long as this object lives, and put back after.
class OpenFileLimit {
 public:
  OpenFileLimit() { ::getrlimit(RLIMIT_NOFILE, &former_); }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &former_); }
  OpenFileLimit(const OpenFileLimit&) = delete;
  OpenFileLimit& operator=(const OpenFileLimit&) = delete;

  // False when the hard limit is below `soft`.
  bool set(rlim_t soft) {
    rlimit limit = former_;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < soft) return false;
    limit.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }

 private:
  rlimit former_{};
};

struct Dump {
  BackgroundProcess Process;
  int Port = 0;
};

void startDump(Dump& dump, std::vector<std::string> options = {}) {
  REQUIRE_PEER(portsVisible(), kPortsInvisible);
  options.insert(options.begin(), kDump);
  options.push_back("tcp://127.0.0.1:0");
  ASSERT_EQ(dump.Process.start(options), "");
  const std::optional<int> port = waitForPort(dump.Process, Protocol::Tcp, kListenTimeout);
  ASSERT_TRUE(port) << dump.Process.errors();
  dump.Port = *port;
}

// Sends SIGINT and waits for the dump to end by itself.
void interrupt(Dump& dump) {
  ASSERT_EQ(::kill(dump.Process.pid(), SIGINT), 0);
  dump.Process.readLines(std::size_t(-1), kReceiveTimeout);
  const auto deadline = std::chrono::steady_clock::now() + kReceiveTimeout;
  while (dump.Process.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  dump.Process.stop();
}

TEST(DumpUnderLoad, PrintsEveryMessageOfAThousandClientsAtOnceWhileATenthBreakTheirStreams) {
  constexpr std::uint32_t kClients = 1000;
  constexpr std::uint32_t kMessages = 20;
  // Every tenth client breaks its stream halfway: the odd ones with a size no frame may have,
  // the even ones by ending the connection inside a frame.
  constexpr std::uint32_t kBreakAt = kMessages / 2;
  const auto breaks = [](std::uint32_t client) { return client % 10 == 0; };
  const auto breaksWithGarbage = [](std::uint32_t client) { return client % 20 == 10; };

  OpenFileLimit limit;
  // The dump starts with a soft limit far below what it needs, so that it must raise its own;
  // the test then takes what its clients need.
  if (!limit.set(256)) GTEST_SKIP() << "the hard limit on open files is below 256";
  Dump dump;
  startDump(dump);
  if (IsSkipped() || HasFatalFailure()) return;
  if (!limit.set(kClients + 256)) {
    GTEST_SKIP() << "the hard limit on open files is below " << kClients + 256;
  }

  std::vector<std::unique_ptr<TestSocket>> clients;
  std::map<int, std::uint32_t> clientAtPort;
  for (std::uint32_t c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<TestSocket>(SOCK_STREAM));
    ASSERT_TRUE(clients.back()->connectTo(dump.Port)) << "client " << c;
    clientAtPort[clients.back()->localPort()] = c;
  }
  // Round by round, so that every connection is busy at once.
  for (std::uint32_t m = 0; m < kMessages; ++m) {
    for (std::uint32_t c = 0; c < kClients; ++c) {
      if (breaks(c) && m > kBreakAt) continue;
      if (breaks(c) && m == kBreakAt) {
        if (breaksWithGarbage(c)) {
          ASSERT_TRUE(clients[c]->send(bigEndian(0xFFFFFFF0u) + "garbage!"));
        } else {
          ASSERT_TRUE(clients[c]->send(sizedMessage(c, m).substr(0, 13)));
          clients[c]->end();
        }
        continue;
      }
      ASSERT_TRUE(clients[c]->send(sizedMessage(c, m))) << "client " << c << ", message " << m;
    }
  }

  // Every message sent whole: all of the others' and those the breaking clients sent first.
  constexpr std::size_t kBreaking = kClients / 10;
  constexpr std::size_t kExpected = (kClients - kBreaking) * kMessages + kBreaking * kBreakAt;
  dump.Process.readLines(kExpected, std::chrono::seconds{30});
  interrupt(dump);
  EXPECT_EQ(dump.Process.exitStatus(), 0) << dump.Process.errors();

  std::istringstream lines(dump.Process.output());
  std::set<std::pair<std::uint32_t, std::uint32_t>> printed;
  std::size_t misread = 0;
  for (std::string line; std::getline(lines, line);) {
    int port = 0;
    unsigned client = 0;
    unsigned count = 0;
    char rest = 0;
    if (std::sscanf(line.c_str(), "127.0.0.1:%d /load ,ii %u %u%c", &port, &client, &count,
                    &rest) != 3 ||
        clientAtPort.count(port) == 0 || clientAtPort[port] != client ||
        !printed.emplace(client, count).second) {
      ++misread;
      if (misread < 5) ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(misread, 0u);
  std::size_t missing = 0;
  for (std::uint32_t c = 0; c < kClients; ++c) {
    for (std::uint32_t m = 0; m < (breaks(c) ? kBreakAt : kMessages); ++m) {
      if (printed.count({c, m}) == 0 && ++missing < 5) {
        ADD_FAILURE() << "client " << c << ", message " << m << " was not printed";
      }
    }
  }
  EXPECT_EQ(printed.size(), kExpected);

  // One line for each broken stream, naming its client, and no other.
  const std::string& errors = dump.Process.errors();
  EXPECT_EQ(lineCount(errors), kBreaking) << errors.substr(0, 2000);
  std::istringstream problems(errors);
  std::set<std::uint32_t> reported;
  for (std::string line; std::getline(problems, line);) {
    int port = 0;
    if (std::sscanf(line.c_str(), "tessera-dump: 127.0.0.1:%d", &port) != 1 ||
        clientAtPort.count(port) == 0) {
      ADD_FAILURE() << "unexpected problem: " << line;
      continue;
    }
    const std::uint32_t client = clientAtPort[port];
    EXPECT_TRUE(breaks(client)) << line;
    const bool garbage =
        line.find("larger than 1048576 bytes; connection closed") != std::string::npos;
    const bool cut = line.find(
                         "size-prefixed frame cut short: the input ends after 9 of its 20 "
                         "bytes") != std::string::npos;
    EXPECT_TRUE(breaksWithGarbage(client) ? garbage : cut) << line;
    reported.insert(client);
  }
  EXPECT_EQ(reported.size(), kBreaking);
}

TEST(DumpUnderLoad, ClosesEachConnectionBeyondTheBoundWithOneLineAndReadsTheOthers) {
  Dump dump;
  startDump(dump, {"--max-connections", "4"});
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::unique_ptr<TestSocket>> clients;
  for (std::uint32_t c = 0; c < 10; ++c) {
    clients.push_back(std::make_unique<TestSocket>(SOCK_STREAM));
    ASSERT_TRUE(clients.back()->connectTo(dump.Port));
    // One at a time, so that the first four are the ones read.
    ASSERT_TRUE(clients.back()->send(sizedMessage(c, 0)));
    if (c < 4) {
      dump.Process.readLines(c + 1, kReceiveTimeout);
    } else {
      EXPECT_TRUE(clients.back()->closedByPeer()) << "client " << c;
    }
  }
  for (std::uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(clients[c]->send(sizedMessage(c, 1)));
  dump.Process.readLines(8, kReceiveTimeout);
  interrupt(dump);
  EXPECT_EQ(dump.Process.exitStatus(), 0);
  std::istringstream lines(dump.Process.output());
  std::multiset<std::string> printed;
  for (std::string line; std::getline(lines, line);) printed.insert(line.substr(line.find(' ')));
  EXPECT_EQ(printed, (std::multiset<std::string>{
                         " /load ,ii 0 0", " /load ,ii 0 1", " /load ,ii 1 0", " /load ,ii 1 1",
                         " /load ,ii 2 0", " /load ,ii 2 1", " /load ,ii 3 0", " /load ,ii 3 1"}));
  std::string expectedErrors;
  for (std::uint32_t c = 4; c < 10; ++c) {
    expectedErrors += "tessera-dump: 127.0.0.1:" + std::to_string(clients[c]->localPort()) +
                      ": more than 4 connections at once; connection closed\n";
  }
  EXPECT_EQ(dump.Process.errors(), expectedErrors);
}

}  // namespace
}  // namespace peers
