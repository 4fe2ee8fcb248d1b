// 100,000 datagrams sent by one sender over loopback to a receiver process: tessera-dump (text
// and --json) beside liblo's oscdump, in one binary. Each receiver's standard output goes to a
// pipe that a thread of the benchmark reads and counts the lines of, throwing them away; the
// receiver's CPU time (user and system, from wait4) and the count of lines it printed are the
// figures. Run by hand, pinned:
//   taskset -c 5,6,7 build/default/bench/dump_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true   (on one line)
// Two senders, each into a counted pipe, and the paced one into /dev/null too:
//   flat_out  as fast as one sender can. UDP drops what a receiver cannot keep up with, so each
//             prints a different share; cpu_ns_per_line is its CPU time per line it printed.
//   paced     bursts of kBurst datagrams, kBurstGap apart (at most 50,000 a second), which both
//             receivers keep up with: each prints (nearly) every datagram, and cpu_ns_per_packet
//             is its CPU time per datagram sent, the fair comparison.
// A third receiver is the floor: this binary run as `dump_bench --receive-floor PORT`, which
// receives the way tessera-dump does on Linux (one recvmmsg that waits for the first datagram and
// takes every one waiting, then one write of a fixed line per datagram) and decodes and formats
// nothing: what the system's side costs. After the table, the ratios of the medians to oscdump's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include "free_port.h"

extern char** environ;

namespace {

constexpr int kDatagrams = 100'000;
// The paced sender: bursts small enough for a receive buffer of the system's default size.
constexpr int kBurst = 50;
constexpr auto kBurstGap = std::chrono::milliseconds(1);

enum class Pace { FlatOut, Paced };
// Where the receiver's standard output goes: a pipe whose lines the benchmark counts, or
// /dev/null, where writing costs the least and nothing can be counted.
enum class Output { CountedPipe, DevNull };

// /synth/freq ,f 440
constexpr std::array<std::uint8_t, 20> kMessage{0x2f, 0x73, 0x79, 0x6e, 0x74, 0x68, 0x2f,
                                                0x66, 0x72, 0x65, 0x71, 0x00, 0x2c, 0x66,
                                                0x00, 0x00, 0x43, 0xdc, 0x00, 0x00};

// The receiver's CPU time so far, user and system, from /proc; -1 if it cannot be read.
long cpuTicks(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (stat == nullptr) return -1;
  char text[1024];
  const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
  std::fclose(stat);
  text[got] = 0;
  // Fields 14 and 15 (utime, stime) follow the command's name in parentheses.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return -1;
  long utime = 0;
  long stime = 0;
  if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) !=
      2) {
    return -1;
  }
  return utime + stime;
}

void receive(benchmark::State& state, Pace pace, Output output, std::vector<std::string> argv) {
  for (auto _ : state) {
    state.PauseTiming();
    const int port = freeUdpPort();
    for (std::string& word : argv) {
      if (word == "PORT") word = std::to_string(port);
      if (word == "URL") word = "udp://127.0.0.1:" + std::to_string(port);
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::DevNull) {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    }
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> args;
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
      return state.SkipWithError(("cannot start " + argv[0]).c_str());
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::atomic<long> lines{0};
    std::thread reader([&lines, fd = pipeFds[0]] {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        long count = 0;
        for (ssize_t i = 0; i < got; ++i) count += buffer[i] == '\n';
        lines += count;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // until it listens
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to);
    state.ResumeTiming();
    for (int i = 0; i < kDatagrams; ++i) {
      (void)::send(sender, kMessage.data(), kMessage.size(), 0);
      if (pace == Pace::Paced && i % kBurst == kBurst - 1) std::this_thread::sleep_for(kBurstGap);
    }
    state.PauseTiming();
    ::close(sender);
    // Until the receiver has shown what it will: no new line (into /dev/null: no more CPU
    // time) for 300 ms.
    const auto progress = [&] { return output == Output::DevNull ? cpuTicks(pid) : lines.load(); };
    for (long seen = -2; seen != progress();) {
      seen = progress();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    reader.join();
    ::close(pipeFds[0]);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.counters["cpu_ns_per_packet"] = cpu * 1e9 / kDatagrams;
    if (output == Output::CountedPipe) {
      state.counters["printed"] = static_cast<double>(lines.load());
      // A receiver that falls behind drops datagrams and so does less work: per line printed too.
      state.counters["cpu_ns_per_line"] =
          cpu * 1e9 / static_cast<double>(std::max(1L, lines.load()));
    }
    state.ResumeTiming();
  }
}

// The floor receiver's only state: SIGINT, noted by its handler, ends it.
volatile std::sig_atomic_t floorStopped = 0;
extern "C" void stopFloor(int) { floorStopped = 1; }

int receiveFloor(int port) {
  struct sigaction stopping {};
  stopping.sa_handler = stopFloor;
  ::sigaction(SIGINT, &stopping, nullptr);
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return 2;
  constexpr std::size_t kBatch = 16;
  constexpr std::size_t kLargest = 65536;
  std::vector<char> buffer(kBatch * kLargest);
  std::array<sockaddr_storage, kBatch> from{};
  std::array<iovec, kBatch> pieces{};
  std::array<mmsghdr, kBatch> headers{};
  for (std::size_t i = 0; i < kBatch; ++i) {
    pieces[i] = iovec{buffer.data() + i * kLargest, kLargest};
    headers[i].msg_hdr.msg_name = &from[i];
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  constexpr std::string_view kLine = "127.0.0.1:50000 /synth/freq ,f 440\n";
  std::string out;
  while (floorStopped == 0) {
    for (mmsghdr& header : headers) header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    const int got = ::recvmmsg(s, headers.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (got <= 0) continue;
    out.clear();
    for (int i = 0; i < got; ++i) out += kLine;
    if (::write(1, out.data(), out.size()) < 0) return 2;
  }
  return 0;
}

// The console table, and each run's counters kept by the run's name: the medians' when
// repetitions are asked for, else the one run's; then their ratios to oscdump's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        std::string name = run.run_name.str();
        name = name.substr(0, name.find('/', name.find('/') + 1));  // receive/<pace>_<receiver>
        for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [pace, counter] :
         {std::pair{"paced", "cpu_ns_per_packet"}, std::pair{"paced_null", "cpu_ns_per_packet"},
          std::pair{"flat_out", "cpu_ns_per_line"}}) {
      const std::string prefix = std::string{"receive/"} + pace + "_";
      const auto peer = counters_.find(prefix + "oscdump");
      if (peer == counters_.end()) continue;
      for (const auto& [name, values] : counters_) {
        if (!name.starts_with(prefix) || name == peer->first) continue;
        if (name.substr(prefix.size()).starts_with("null_")) continue;  // another pace's run
        std::printf("%-12s %-20s %s / oscdump's: %.3f\n", pace, name.substr(prefix.size()).c_str(),
                    counter, values.at(counter) / peer->second.at(counter));
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

#define DUMP_RECEIVER(pace, output, runName, name, ...)                                   \
  BENCHMARK_CAPTURE(receive, runName##_##name, Pace::pace, Output::output, {__VA_ARGS__}) \
      ->Iterations(1)                                                                     \
      ->Unit(benchmark::kMillisecond)

// Into a counted pipe, flat out and paced; then paced into /dev/null, where each receiver's CPU
// time is its own work with the least cost of writing (that every line is printed there is seen
// in the paced runs into the pipe).
#define DUMP_RECEIVERS(pace, output, runName)                                                \
  DUMP_RECEIVER(pace, output, runName, tessera_dump, TESSERA_DUMP_EXECUTABLE, "URL");        \
  DUMP_RECEIVER(pace, output, runName, tessera_dump_json, TESSERA_DUMP_EXECUTABLE, "--json", \
                "URL");                                                                      \
  DUMP_RECEIVER(pace, output, runName, oscdump, "oscdump", "PORT");                          \
  DUMP_RECEIVER(pace, output, runName, floor, "/proc/self/exe", "--receive-floor", "PORT")

DUMP_RECEIVERS(FlatOut, CountedPipe, flat_out);
DUMP_RECEIVERS(Paced, CountedPipe, paced);
DUMP_RECEIVERS(Paced, DevNull, paced_null);

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--receive-floor") == 0) {
    return receiveFloor(std::atoi(argv[2]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
