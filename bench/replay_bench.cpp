// How closely a replay keeps its session's timing: 10,000 packets recorded 1 ms apart, played
// over loopback by `tessera-send --json --replay` and by liblo's `oscsendfile` (liblo-tools), the
// same session in each one's format, to a receiver thread of this binary that notes each
// arrival on the monotonic clock. Packet k is due k ms after the first arrives; its lateness is
// its arrival minus that. Figures per sender: the median and the 99th percentile of the
// lateness, and the last packet's (the drift a long session adds up); and, since a first arrival
// noted late (by the sender or by the receiving thread's own wake) makes every other packet look
// early by as much, the same three against due times set by the earliest packet instead: the
// least lateness, and the median, the 99th percentile and the last packet's above it. Run by
// hand, pinned:
//   taskset -c 5,6 build/default/bench/replay_bench --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true   (on one line)
// Each repetition plays the whole session, ten seconds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kPackets = 10'000;
constexpr auto kGap = std::chrono::milliseconds{1};

// The session in both formats, written once.
struct Session {
  std::filesystem::path Json;
  std::filesystem::path Liblo;
};

const Session& session() {
  static const Session files = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("replay_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    Session made{dir / "session.jsonl", dir / "session.txt"};
    std::ofstream json(made.Json);
    std::ofstream liblo(made.Liblo);
    // From 2027-01-03T07:45:29Z, NTP seconds 0xeee47b19.
    constexpr long long kStartUnix = 1798962329;
    constexpr unsigned long long kStartNtp = 0xeee47b19ULL;
    for (int k = 0; k < kPackets; ++k) {
      const long long ms = k;
      const long long second = kStartUnix + ms / 1000;
      char arrived[64];
      std::snprintf(arrived, sizeof arrived, "%lld.%03lld", second, ms % 1000);
      const std::time_t seconds = static_cast<std::time_t>(second);
      std::tm utc{};
      ::gmtime_r(&seconds, &utc);
      char date[32];
      std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
      char line[160];
      std::snprintf(
          line, sizeof line,
          R"({"arrived":"%s.%03lld000000Z","address":"/replay","types":",i","args":[%d]})", date,
          ms % 1000, k);
      json << line << '\n';
      const unsigned long long fraction =
          ((static_cast<unsigned long long>(ms % 1000) << 32) + 500) / 1000;
      std::snprintf(line, sizeof line, "%08llx.%08llx /replay i %d",
                    kStartNtp + static_cast<unsigned long long>(ms / 1000), fraction, k);
      liblo << line << '\n';
    }
    return made;
  }();
  return files;
}

// A UDP socket on 127.0.0.1 at a port the system picks, with room for a burst.
class Receiver {
 public:
  Receiver() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    const int room = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    timeval wait{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~Receiver() { ::close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int port() const { return port_; }

  // The arrival of each datagram until kPackets have come or none comes for two seconds.
  std::vector<std::chrono::steady_clock::time_point> arrivals() {
    std::vector<std::chrono::steady_clock::time_point> at;
    at.reserve(kPackets);
    char buffer[2048];
    while (at.size() < kPackets) {
      if (::recv(fd_, buffer, sizeof buffer, 0) < 0) break;
      at.push_back(std::chrono::steady_clock::now());
    }
    return at;
  }

 private:
  int fd_;
  int port_ = 0;
};

pid_t spawn(const std::vector<std::string>& argv, const std::string& stdinFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdinFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void replay(benchmark::State& state, bool liblo) {
  const Session& files = session();
  for (auto _ : state) {
    Receiver receiver;
    const std::string port = std::to_string(receiver.port());
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::thread listening([&] { arrivals = receiver.arrivals(); });
    const pid_t sender =
        liblo ? spawn({"oscsendfile", "127.0.0.1", port, files.Liblo.string()}, {})
              : spawn({TESSERA_SEND_EXECUTABLE, "--json", "--replay", "udp://127.0.0.1:" + port},
                      files.Json.string());
    int status = 0;
    if (sender > 0) ::waitpid(sender, &status, 0);
    listening.join();
    if (sender <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sender failed");
      return;
    }
    if (arrivals.size() != kPackets) {
      state.SkipWithError(("only " + std::to_string(arrivals.size()) + " packets arrived").c_str());
      return;
    }
    std::vector<double> lateness(kPackets);
    for (int k = 0; k < kPackets; ++k) {
      const auto due = arrivals.front() + k * kGap;
      lateness[static_cast<std::size_t>(k)] =
          std::chrono::duration<double, std::micro>(arrivals[static_cast<std::size_t>(k)] - due)
              .count();
    }
    state.counters["p50_late_us"] = percentile(lateness, 0.5);
    state.counters["p99_late_us"] = percentile(lateness, 0.99);
    state.counters["last_late_us"] = lateness.back();
    // The spread, whatever the first packet's own delay: lateness above the least of all.
    const double least = *std::min_element(lateness.begin(), lateness.end());
    state.counters["min_late_us"] = least;
    state.counters["p50_above_min_us"] = percentile(lateness, 0.5) - least;
    state.counters["p99_above_min_us"] = percentile(lateness, 0.99) - least;
    state.counters["last_above_min_us"] = lateness.back() - least;
  }
}

void TesseraSendReplay(benchmark::State& state) { replay(state, false); }
void OscSendFile(benchmark::State& state) { replay(state, true); }

BENCHMARK(TesseraSendReplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(OscSendFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
