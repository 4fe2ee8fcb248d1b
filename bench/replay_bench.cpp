// How closely a replay keeps its session's timing: 10,000 packets recorded 1 ms apart, played
// over loopback by `tessera-send --json --replay` and by liblo's `oscsendfile` (liblo-tools), the
// same session in each one's format, to a receiver thread of this binary that notes each
// arrival on the monotonic clock, taking each datagram without sleeping. Packet k is due k ms after
// the first arrives; its lateness is its arrival minus that. Figures per sender: the median and the
// 99th percentile of the lateness, and the last packet's (the drift a long session adds up); and,
// since a first arrival noted late (by the sender or by the receiving thread's own wake) makes
// every other packet look early by as much, the same three against due times set by the earliest
// packet instead: the least lateness, and the median, the 99th percentile and the last packet's
// above it. The receiving thread's own wake adds to what it notes, so the kernel's stamp of each
// datagram (SO_TIMESTAMPNS, taken as loopback hands it over, inside the sender's sendto) is kept
// too: the stamp_* figures are the same three above the least by that stamp, the sender's lateness
// alone, and wake_p99_us is how long after its stamp the thread noted a datagram.
// Run by hand, pinned:
//   taskset -c 11,12 build/default/bench/replay_bench --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true   (on one line)
// Each repetition plays the whole session, ten seconds. TESSERA_SEND in the environment names
// another tessera-send to play instead of this build's, such as an older one to compare with.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Each datagram's arrival as the receiving thread noted it, and as the kernel stamped it on the
// time of day, moved onto the monotonic clock.
struct Arrivals {
  std::vector<std::chrono::steady_clock::time_point> Noted;
  std::vector<std::chrono::steady_clock::time_point> Stamped;
};

// Both clocks read as close together as they can be: the time of day between two monotonic reads.
struct ClockPair {
  std::chrono::steady_clock::time_point Monotonic;
  std::chrono::system_clock::time_point Utc;
};

ClockPair readClocks() {
  const auto before = std::chrono::steady_clock::now();
  const auto utc = std::chrono::system_clock::now();
  const auto after = std::chrono::steady_clock::now();
  return {before + (after - before) / 2, utc};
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
    const int stamp = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
  }
  ~Receiver() { ::close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int port() const { return port_; }

  // Takes the next datagram without sleeping, so that what the thread notes is when the datagram
  // came and not when a sleeping thread was woken (a wake whose 99th percentile is 30 to 60 µs
  // here, for either sender); gives false once none has come for two seconds.
  bool receiveSpinning(msghdr& message) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds{2};
    for (;;) {
      if (::recvmsg(fd_, &message, MSG_DONTWAIT) >= 0) return true;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > giveUp) return false;
    }
  }

  // The arrival of each datagram until kPackets have come or none comes for two seconds.
  Arrivals arrivals() {
    std::vector<std::chrono::steady_clock::time_point> noted;
    std::vector<std::chrono::system_clock::time_point> stamped;
    noted.reserve(kPackets);
    stamped.reserve(kPackets);
    char buffer[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    const ClockPair first = readClocks();
    while (noted.size() < kPackets) {
      iovec into{buffer, sizeof buffer};
      msghdr message{};
      message.msg_iov = &into;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      if (!receiveSpinning(message)) break;
      noted.push_back(std::chrono::steady_clock::now());
      timespec at{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          std::memcpy(&at, CMSG_DATA(c), sizeof at);
        }
      }
      stamped.push_back(std::chrono::system_clock::time_point{
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds{at.tv_sec} + std::chrono::nanoseconds{at.tv_nsec})});
    }
    const ClockPair last = readClocks();
    // The time of day may be slewed; its rate against the monotonic clock over the run maps it.
    const double utcSpan = std::chrono::duration<double>(last.Utc - first.Utc).count();
    const double rate =
        utcSpan > 0
            ? std::chrono::duration<double>(last.Monotonic - first.Monotonic).count() / utcSpan
            : 1.0;
    Arrivals got{std::move(noted), {}};
    got.Stamped.reserve(stamped.size());
    for (const auto& at : stamped) {
      const double since = std::chrono::duration<double>(at - first.Utc).count() * rate;
      got.Stamped.push_back(first.Monotonic +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(since)));
    }
    return got;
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

// Each packet's lateness in µs against due times 1 ms apart from the first's arrival.
std::vector<double> latenesses(const std::vector<std::chrono::steady_clock::time_point>& at) {
  std::vector<double> late(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) {
    const auto due = at.front() + static_cast<int>(k) * kGap;
    late[k] = std::chrono::duration<double, std::micro>(at[k] - due).count();
  }
  return late;
}

void replay(benchmark::State& state, bool liblo) {
  const Session& files = session();
  const char* other = std::getenv("TESSERA_SEND");
  const std::string tesseraSend =
      other != nullptr && *other != '\0' ? other : TESSERA_SEND_EXECUTABLE;
  for (auto _ : state) {
    Receiver receiver;
    const std::string port = std::to_string(receiver.port());
    Arrivals arrivals;
    std::thread listening([&] { arrivals = receiver.arrivals(); });
    const pid_t sender = liblo
                             ? spawn({"oscsendfile", "127.0.0.1", port, files.Liblo.string()}, {})
                             : spawn({tesseraSend, "--json", "--replay", "udp://127.0.0.1:" + port},
                                     files.Json.string());
    int status = 0;
    if (sender > 0) ::waitpid(sender, &status, 0);
    listening.join();
    if (sender <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sender failed");
      return;
    }
    if (arrivals.Noted.size() != kPackets) {
      state.SkipWithError(
          ("only " + std::to_string(arrivals.Noted.size()) + " packets arrived").c_str());
      return;
    }
    const std::vector<double> lateness = latenesses(arrivals.Noted);
    state.counters["p50_late_us"] = percentile(lateness, 0.5);
    state.counters["p99_late_us"] = percentile(lateness, 0.99);
    state.counters["last_late_us"] = lateness.back();
    // The spread, whatever the first packet's own delay: lateness above the least of all.
    const double least = *std::min_element(lateness.begin(), lateness.end());
    state.counters["min_late_us"] = least;
    state.counters["p50_above_min_us"] = percentile(lateness, 0.5) - least;
    state.counters["p99_above_min_us"] = percentile(lateness, 0.99) - least;
    state.counters["last_above_min_us"] = lateness.back() - least;
    // The same by the kernel's stamps: the sender's own lateness, without the thread's wake.
    const std::vector<double> stamped = latenesses(arrivals.Stamped);
    const double leastStamped = *std::min_element(stamped.begin(), stamped.end());
    state.counters["stamp_p50_above_min_us"] = percentile(stamped, 0.5) - leastStamped;
    state.counters["stamp_p99_above_min_us"] = percentile(stamped, 0.99) - leastStamped;
    state.counters["stamp_last_above_min_us"] = stamped.back() - leastStamped;
    std::vector<double> wake(kPackets);
    for (std::size_t k = 0; k < wake.size(); ++k) {
      wake[k] = std::chrono::duration<double, std::micro>(arrivals.Noted[k] - arrivals.Stamped[k])
                    .count();
    }
    state.counters["wake_p99_us"] = percentile(wake, 0.99);
  }
}
void TesseraSendReplay(benchmark::State& state) { replay(state, false); }
void OscSendFile(benchmark::State& state) { replay(state, true); }

BENCHMARK(TesseraSendReplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(OscSendFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
