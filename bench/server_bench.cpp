// 100,000 paced datagrams of /synth/freq ,f 440 (as dump_bench sends them) received and
// dispatched to a method that reads every argument, by three servers: tessera_net's Server
// delivering through a Receiver to a typed method, liblo's lo_server_thread with a method of type
// "f", and oscpack's UdpListeningReceiveSocket with an OscPacketListener that reads the argument
// stream. Each runs in a child process of its own, forked from this one, so that its CPU time
// (user and system, from wait4) is its alone: cpu_ns_per_packet is that time per datagram sent.
// After the table, the ratios of the medians to liblo's and to oscpack's. Run by hand, pinned:
//   taskset -c 5,6 build/default/bench/server_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true   (on one line)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/server.h"

#if TESSERA_BENCH_LIBLO
#include <lo/lo.h>
#endif
#if TESSERA_BENCH_OSCPACK
#include <ip/UdpSocket.h>
#include <osc/OscPacketListener.h>
#include <osc/OscReceivedElements.h>
#include "free_port.h"
#endif

namespace {

constexpr int kDatagrams = 100'000;
// The paced sender: bursts small enough for a receive buffer of the system's default size.
constexpr int kBurst = 50;
constexpr auto kBurstGap = std::chrono::milliseconds(1);

// /synth/freq ,f 440
constexpr std::array<std::uint8_t, 20> kMessage{0x2f, 0x73, 0x79, 0x6e, 0x74, 0x68, 0x2f,
                                                0x66, 0x72, 0x65, 0x71, 0x00, 0x2c, 0x66,
                                                0x00, 0x00, 0x43, 0xdc, 0x00, 0x00};
// /stop ,
constexpr std::array<std::uint8_t, 12> kStop{0x2f, 0x73, 0x74, 0x6f, 0x70, 0x00,
                                             0x00, 0x00, 0x2c, 0x00, 0x00, 0x00};

// What a child reports through its pipe when it ends: the datagrams its method took, and the sum
// of their arguments, so that reading them is not optimized away.
struct Report {
  std::int64_t Delivered = 0;
  double Sum = 0;
};

// The child's work: listen at `port`, write one byte to `ready` once listening, receive until
// /stop, then give the report.
using Serve = Report (*)(int port, int ready);

void signalReady(int ready) {
  const char one = 1;
  (void)::write(ready, &one, 1);
}

Report serveTessera(int port, int ready) {
  Report report;
  tessera::Dispatcher methods;
  std::unique_ptr<tessera::net::Server> server;
  (void)methods.addMethod("/synth/freq", [&report](float hz) {
    ++report.Delivered;
    report.Sum += hz;
  });
  (void)methods.addMethod("/stop", [&server] { server->stop(); });
  tessera::Receiver receiver(methods);
  server =
      tessera::net::Server::open(
          {tessera::net::Transport::Udp, "127.0.0.1", static_cast<std::uint16_t>(port)}, receiver)
          .value();
  signalReady(ready);
  (void)server->run();
  return report;
}

// The floor: a blocking recv of each datagram and nothing else, what the system's side costs.
Report serveFloor(int port, int ready) {
  Report report;
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  signalReady(ready);
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    const ssize_t got = ::recv(s, buffer.data(), buffer.size(), 0);
    if (got == static_cast<ssize_t>(kStop.size())) break;
    if (got == static_cast<ssize_t>(kMessage.size())) ++report.Delivered;
  }
  ::close(s);
  return report;
}

#if TESSERA_BENCH_LIBLO
struct LibloState {
  Report Result;
  int Stopped[2] = {-1, -1};  // a pipe the /stop method writes to
};

int libloFreq(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
  auto* state = static_cast<LibloState*>(data);
  ++state->Result.Delivered;
  state->Result.Sum += argv[0]->f;
  return 0;
}

int libloStop(const char*, const char*, lo_arg**, int, lo_message, void* data) {
  signalReady(static_cast<LibloState*>(data)->Stopped[1]);
  return 0;
}

Report serveLiblo(int port, int ready) {
  LibloState state;
  if (::pipe(state.Stopped) != 0) return {};
  const std::string service = std::to_string(port);
  lo_server_thread thread = lo_server_thread_new_with_proto(service.c_str(), LO_UDP, nullptr);
  lo_server_thread_add_method(thread, "/synth/freq", "f", libloFreq, &state);
  lo_server_thread_add_method(thread, "/stop", "", libloStop, &state);
  lo_server_thread_start(thread);
  signalReady(ready);
  char byte;
  (void)::read(state.Stopped[0], &byte, 1);
  lo_server_thread_stop(thread);
  lo_server_thread_free(thread);
  return state.Result;
}
#endif

#if TESSERA_BENCH_OSCPACK
class OscpackListener : public osc::OscPacketListener {
 public:
  UdpListeningReceiveSocket* Socket = nullptr;
  Report Result;

 protected:
  void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName&) override {
    if (std::strcmp(message.AddressPattern(), "/synth/freq") == 0) {
      osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
      float hz = 0;
      args >> hz >> osc::EndMessage;
      ++Result.Delivered;
      Result.Sum += hz;
    } else if (std::strcmp(message.AddressPattern(), "/stop") == 0) {
      Socket->AsynchronousBreak();
    }
  }
};

Report serveOscpack(int port, int ready) {
  OscpackListener listener;
  UdpListeningReceiveSocket socket(IpEndpointName("127.0.0.1", port), &listener);
  listener.Socket = &socket;
  signalReady(ready);
  socket.Run();
  return listener.Result;
}
#endif

void receive(benchmark::State& state, Serve serve) {
  for (auto _ : state) {
    state.PauseTiming();
    const int port = freeUdpPort();
    int ready[2];
    int reported[2];
    if (::pipe(ready) != 0 || ::pipe(reported) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(reported[0]);
      const Report report = serve(port, ready[1]);
      (void)::write(reported[1], &report, sizeof report);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(reported[1]);
    char byte;
    if (::read(ready[0], &byte, 1) != 1) {
      state.SkipWithError("the receiver did not start");
      return;
    }
    ::close(ready[0]);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to);
    state.ResumeTiming();
    for (int i = 0; i < kDatagrams; ++i) {
      (void)::send(sender, kMessage.data(), kMessage.size(), 0);
      if (i % kBurst == kBurst - 1) std::this_thread::sleep_for(kBurstGap);
    }
    state.PauseTiming();
    // /stop until the child has ended: a datagram may be dropped.
    int status = 0;
    rusage usage{};
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)::send(sender, kStop.data(), kStop.size(), 0);
      if (::wait4(pid, &status, WNOHANG, &usage) == pid) break;
    }
    ::close(sender);
    Report report;
    if (::read(reported[0], &report, sizeof report) != sizeof report) report = {};
    ::close(reported[0]);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.counters["cpu_ns_per_packet"] = cpu * 1e9 / kDatagrams;
    state.counters["user_ns_per_packet"] = (static_cast<double>(usage.ru_utime.tv_sec) * 1e9 +
                                            static_cast<double>(usage.ru_utime.tv_usec) * 1e3) /
                                           kDatagrams;
    state.counters["delivered"] = static_cast<double>(report.Delivered);
    state.ResumeTiming();
  }
}

// Prints the ratios of the medians of cpu_ns_per_packet after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        const auto found = run.counters.find("cpu_ns_per_packet");
        // receive/<server>, without the /iterations:1 that follows.
        const std::string name = run.run_name.str();
        if (found != run.counters.end()) {
          medians_[name.substr(0, name.find('/', name.find('/') + 1))] = found->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* ours : {"receive/tessera", "receive/floor"}) {
      const auto mine = medians_.find(ours);
      if (mine == medians_.end()) continue;
      for (const char* peer : {"receive/liblo", "receive/oscpack"}) {
        const auto other = medians_.find(peer);
        if (other == medians_.end() || other->second == 0) continue;
        std::printf("%-8s CPU per datagram / %s's: %.3f\n", ours + 8, peer + 8,
                    mine->second / other->second);
      }
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

BENCHMARK_CAPTURE(receive, tessera, serveTessera)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(receive, floor, serveFloor)->Iterations(1)->Unit(benchmark::kMillisecond);
#if TESSERA_BENCH_LIBLO
BENCHMARK_CAPTURE(receive, liblo, serveLiblo)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
#if TESSERA_BENCH_OSCPACK
BENCHMARK_CAPTURE(receive, oscpack, serveOscpack)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
