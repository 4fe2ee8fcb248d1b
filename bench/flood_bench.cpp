// Receivers under a flood of datagrams on loopback: flooders on other cores send a fixed count of
// 20-byte or 200-byte OSC messages with sendmmsg as fast as the system takes them, and the
// receiver, on the benchmark's own core, dispatches each to one typed method that counts it. The
// rows: the network layer's Server, liblo's lo_server and oscpack's UdpListeningReceiveSocket,
// each with the system's default receive buffer. Counters: what the receiver handled per second
// between its first and its last datagram (`handled_per_s`), what the system dropped at the
// receiver's socket (`dropped`, from /proc/net/udp) and what reached it (`handled`).
//
// A second family, FanOut, sends to a multicast group on the loopback interface, paced, with 16
// listeners sharing the port (reuse-port), each on a thread of its own: `lossless` is 1 when
// every listener got every datagram at that rate.
//
// Not a test. Pin the receiver to one core and name the flooders' cores:
//   TESSERA_FLOOD_CPUS=3,4 taskset -c 2 build/default/bench/flood_bench
//     --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// (one command line).
// Without TESSERA_FLOOD_CPUS, one flooder runs on the core after the receiver's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/server.h"
#include "tessera/tessera.h"

#ifdef TESSERA_BENCH_LIBLO
#include <lo/lo.h>
#endif
#ifdef TESSERA_BENCH_OSCPACK
#include <ip/UdpSocket.h>
#include <osc/OscPacketListener.h>
#include <osc/OscReceivedElements.h>
#include "free_port.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFloodDatagrams = 1'000'000;
// A receiver is done once nothing more has arrived for this long after the last send.
constexpr std::chrono::milliseconds kQuiet{60};

// /flood ,ii SEQUENCE 0 (20 bytes), or /flood ,ib SEQUENCE and a 180-byte blob (200 bytes).
std::vector<std::uint8_t> floodMessage(std::size_t size, std::int32_t sequence) {
  std::vector<tessera::OSCArg> args{{sequence, "i"}};
  if (size == 20) {
    args.push_back({std::int32_t{0}, "i"});
  } else {
    args.push_back({std::vector<std::uint8_t>(size - 20, 0x5a), "b"});
  }
  tessera::Bytes bytes = tessera::OSCMessage{"/flood", std::move(args)}.ToBytes().value();
  return {bytes.begin(), bytes.end()};
}

// What each receiver's method does with a datagram: counts it, and notes the time of the first
// and of every 256th, the same for all; a clock read for each would be a cost of its own.
struct Tally {
  static constexpr std::uint64_t kTimedEvery = 256;
  std::atomic<std::uint64_t> Handled{0};
  Clock::time_point First{};
  Clock::time_point Last{};
  std::uint64_t HandledAtLast = 0;

  void count() {
    const std::uint64_t handled = Handled.load(std::memory_order_relaxed) + 1;
    if (handled == 1) First = Clock::now();
    if (handled % kTimedEvery == 0) {
      Last = Clock::now();
      HandledAtLast = handled;
    }
    Handled.store(handled, std::memory_order_relaxed);
  }
  // Between the first and the last timed one.
  double perSecond() const {
    const double seconds = std::chrono::duration<double>(Last - First).count();
    return HandledAtLast > 1 && seconds > 0 ? static_cast<double>(HandledAtLast - 1) / seconds : 0;
  }
};

std::vector<int> cpusFromEnvironment() {
  std::vector<int> cpus;
  if (const char* named = std::getenv("TESSERA_FLOOD_CPUS")) {
    std::istringstream list(named);
    for (std::string cpu; std::getline(list, cpu, ',');) cpus.push_back(std::stoi(cpu));
  }
  if (cpus.empty()) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    int receiver = 0;
    if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
      while (receiver < CPU_SETSIZE && !CPU_ISSET(receiver, &mine)) ++receiver;
    }
    cpus.push_back((receiver + 1) % static_cast<int>(std::thread::hardware_concurrency()));
  }
  return cpus;
}

void pinTo(std::thread& thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
}

// The drops the system counted at the UDP socket bound to `port` (IPv4 or IPv6).
std::uint64_t udpDrops(int port) {
  std::uint64_t drops = 0;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local;
      fields >> slot >> local;
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
        continue;
      }
      std::string field;
      std::string last;
      while (fields >> field) last = field;
      drops += std::stoull(last);
    }
  }
  return drops;
}

// This thread's CPU time so far: in the program itself, and in the system on its behalf.
struct CpuTime {
  double User = 0;
  double System = 0;
};
CpuTime threadCpuTime() {
  rusage used{};
  ::getrusage(RUSAGE_THREAD, &used);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(used.ru_utime), seconds(used.ru_stime)};
}

sockaddr_in loopback(int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

// Sends `count` datagrams of the flood to 127.0.0.1:port, batches of 64 per sendmmsg.
void flood(int port, std::size_t size, std::size_t count, std::size_t first) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in to = loopback(port);
  ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  constexpr std::size_t kBatch = 64;
  std::vector<std::vector<std::uint8_t>> messages;
  std::array<iovec, kBatch> pieces{};
  std::array<mmsghdr, kBatch> headers{};
  for (std::size_t i = 0; i < kBatch; ++i) {
    messages.push_back(floodMessage(size, static_cast<std::int32_t>(first + i)));
    pieces[i] = iovec{messages[i].data(), messages[i].size()};
    headers[i].msg_hdr.msg_iov = &pieces[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  for (std::size_t sent = 0; sent < count;) {
    const auto want = static_cast<unsigned>(std::min(kBatch, count - sent));
    const int got = ::sendmmsg(s, headers.data(), want, 0);
    if (got > 0) sent += static_cast<std::size_t>(got);
  }
  ::close(s);
}

// One flood into a receiver: `run` receives on this thread until `stop` is called, which the
// flooders' thread does once they have sent everything and the receiver has been quiet a while.
template <typename Run, typename Stop>
void measure(benchmark::State& state, int port, const Tally& tally, Run run, Stop stop) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::vector<int> cpus = cpusFromEnvironment();
  double handledPerSecond = 0;
  double receiverUser = 0;
  double receiverSystem = 0;
  std::uint64_t handled = 0;
  std::uint64_t dropped = 0;
  for (auto _ : state) {
    const std::uint64_t dropsBefore = udpDrops(port);
    const std::uint64_t handledBefore = tally.Handled.load();
    std::thread control([&] {
      std::vector<std::thread> flooders;
      const std::size_t share = kFloodDatagrams / cpus.size();
      for (std::size_t i = 0; i < cpus.size(); ++i) {
        flooders.emplace_back(flood, port, size, share, i * share);
        pinTo(flooders.back(), cpus[i]);
      }
      for (std::thread& flooder : flooders) flooder.join();
      std::uint64_t seen = tally.Handled.load();
      for (;;) {
        std::this_thread::sleep_for(kQuiet);
        const std::uint64_t now = tally.Handled.load();
        if (now == seen) break;
        seen = now;
      }
      stop();
    });
    const Clock::time_point start = Clock::now();
    const CpuTime cpuBefore = threadCpuTime();
    run();
    const CpuTime cpuAfter = threadCpuTime();
    receiverUser += cpuAfter.User - cpuBefore.User;
    receiverSystem += cpuAfter.System - cpuBefore.System;
    control.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    handled += tally.Handled.load() - handledBefore;
    dropped += udpDrops(port) - dropsBefore;
    handledPerSecond += tally.perSecond();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["handled"] = static_cast<double>(handled) / iterations;
  state.counters["dropped"] = static_cast<double>(dropped) / iterations;
  state.counters["handled_per_s"] = handledPerSecond / iterations;
  // What one core of the receiver's would handle busy all the time: the datagrams per second of
  // the receiving thread's own CPU time. It holds when the flooders cannot keep the receiver
  // busy, where handled_per_s is only their rate.
  const double receiverSeconds = receiverUser + receiverSystem;
  state.counters["per_cpu_s"] =
      receiverSeconds > 0 ? static_cast<double>(handled) / receiverSeconds : 0;
  // The part of it spent in the program rather than in the system's receiving.
  state.counters["user_share"] = receiverSeconds > 0 ? receiverUser / receiverSeconds : 0;
}

// Each receiver's rows: the two sizes, one flood each (repeat with --benchmark_repetitions).
void floodRuns(benchmark::internal::Benchmark* runs) {
  runs->Arg(20)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// --- The network layer ---

void BM_FloodTessera(benchmark::State& state) {
  Tally tally;
  tessera::Dispatcher methods;
  if (state.range(0) == 20) {
    (void)methods.addMethod("/flood", [&tally](std::int32_t, std::int32_t) { tally.count(); });
  } else {
    (void)methods.addMethod(
        "/flood", [&tally](std::int32_t, std::span<const std::uint8_t>) { tally.count(); });
  }
  tessera::Receiver receiver(methods);
  auto server =
      tessera::net::Server::open({tessera::net::Transport::Udp, "127.0.0.1", 0}, receiver);
  if (!server) {
    state.SkipWithError(server.error().Message.c_str());
    return;
  }
  tessera::net::Server& listening = *server.value();
  measure(
      state, listening.port(), tally, [&] { (void)listening.run(); }, [&] { listening.stop(); });
}
BENCHMARK(BM_FloodTessera)->Apply(floodRuns);

// --- liblo ---

#ifdef TESSERA_BENCH_LIBLO
int countLiblo(const char*, const char*, lo_arg**, int, lo_message, void* tally) {
  static_cast<Tally*>(tally)->count();
  return 0;
}

void BM_FloodLiblo(benchmark::State& state) {
  Tally tally;
  lo_server server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
  if (server == nullptr) {
    state.SkipWithError("liblo cannot listen");
    return;
  }
  lo_server_add_method(server, "/flood", state.range(0) == 20 ? "ii" : "ib", countLiblo, &tally);
  std::atomic<bool> stopped{false};
  measure(
      state, lo_server_get_port(server), tally,
      [&] {
        while (!stopped.load(std::memory_order_relaxed)) lo_server_recv_noblock(server, 10);
        stopped = false;
      },
      [&] { stopped = true; });
  lo_server_free(server);
}
BENCHMARK(BM_FloodLiblo)->Apply(floodRuns);
#endif

// --- oscpack ---

#ifdef TESSERA_BENCH_OSCPACK
class OscpackCounter : public osc::OscPacketListener {
 public:
  explicit OscpackCounter(Tally& tally) : tally_(tally) {}

 protected:
  void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName&) override {
    if (std::strcmp(message.AddressPattern(), "/flood") != 0) return;
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    osc::int32 sequence;
    args >> sequence;
    tally_.count();
  }

 private:
  Tally& tally_;
};

void BM_FloodOscpack(benchmark::State& state) {
  Tally tally;
  OscpackCounter counter(tally);
  const int port = freeUdpPort();
  UdpListeningReceiveSocket server(IpEndpointName("127.0.0.1", port), &counter);
  measure(
      state, port, tally, [&] { server.Run(); }, [&] { server.AsynchronousBreak(); });
}
BENCHMARK(BM_FloodOscpack)->Apply(floodRuns);
#endif

// --- Fan-out: one multicast sender, 16 listeners sharing the port ---

constexpr const char* kGroup = "239.255.77.78";
constexpr std::size_t kListeners = 16;
constexpr std::chrono::milliseconds kPacedFor{500};

void BM_FanOut(benchmark::State& state) {
  const auto rate = static_cast<std::size_t>(state.range(0));
  std::vector<std::unique_ptr<Tally>> tallies;
  std::vector<std::unique_ptr<tessera::Dispatcher>> methods;
  std::vector<std::unique_ptr<tessera::Receiver>> receivers;
  std::vector<std::unique_ptr<tessera::net::Server>> servers;
  tessera::net::ServerOptions options;
  options.Listen.ReusePort = true;
  options.Listen.Interface = "127.0.0.1";
  std::uint16_t port = 0;
  for (std::size_t i = 0; i < kListeners; ++i) {
    tallies.push_back(std::make_unique<Tally>());
    methods.push_back(std::make_unique<tessera::Dispatcher>());
    (void)methods.back()->addMethod(
        "/flood", [tally = tallies.back().get()](std::int32_t, std::int32_t) { tally->count(); });
    receivers.push_back(std::make_unique<tessera::Receiver>(*methods.back()));
    auto server = tessera::net::Server::open({tessera::net::Transport::Udp, kGroup, port},
                                             *receivers.back(), options);
    if (!server) {
      state.SkipWithError(server.error().Message.c_str());
      return;
    }
    port = server.value()->port();
    servers.push_back(std::move(server).value());
  }
  std::size_t sentTotal = 0;
  std::uint64_t fewestTotal = 0;
  double sendingSeconds = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> before;
    for (const auto& tally : tallies) before.push_back(tally->Handled.load());
    std::vector<std::thread> listening;
    for (const auto& server : servers) {
      listening.emplace_back([&server] { (void)server->run(); });
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    in_addr from{};
    from.s_addr = htonl(INADDR_LOOPBACK);
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, kGroup, &to.sin_addr);
    const std::vector<std::uint8_t> message = floodMessage(20, 0);
    // Paced by the millisecond: each millisecond's share, then a wait for the next.
    const std::size_t count = rate * static_cast<std::size_t>(kPacedFor.count()) / 1000;
    const Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    for (std::size_t ms = 1; sent < count; ++ms) {
      for (; sent < std::min(count, rate * ms / 1000); ++sent) {
        ::sendto(s, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
    }
    sendingSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    ::close(s);
    std::this_thread::sleep_for(kQuiet * 2);
    for (const auto& server : servers) server->stop();
    for (std::thread& thread : listening) thread.join();
    std::uint64_t fewest = count;
    for (std::size_t i = 0; i < kListeners; ++i) {
      fewest = std::min<std::uint64_t>(fewest, tallies[i]->Handled.load() - before[i]);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    sentTotal += count;
    fewestTotal += fewest;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["sent"] = static_cast<double>(sentTotal) / iterations;
  state.counters["fewest_received"] = static_cast<double>(fewestTotal) / iterations;
  state.counters["lossless"] = fewestTotal == sentTotal ? 1 : 0;
  // The rate the sender kept: below the one asked for once each send costs more than its share
  // of a millisecond.
  state.counters["sent_per_s"] =
      sendingSeconds > 0 ? static_cast<double>(sentTotal) / sendingSeconds : 0;
}
BENCHMARK(BM_FanOut)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(200'000)
    ->Arg(400'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
