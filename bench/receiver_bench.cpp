// Receiving and dispatching the four messages and the bundle of bench/messages.h into typed
// methods, one for each message, each reading every value: tessera's Receiver (BM_Receiver, the
// bytes checked, matched and the arguments checked against the handler's types) beside liblo's
// lo_server_dispatch_data into methods registered with their type strings (BM_Liblo), its queue
// off so that it too delivers at once. Both handlers fold every value into one number, checked
// once, so that neither side can skip work. After the table, the run prints each ratio of
// BM_Receiver to BM_Liblo (medians when repetitions are asked for).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "tessera/dispatch.h"
#include "tessera/receiver.h"
#include "tessera/tessera.h"

#include "median_times.h"
#include "messages.h"

#include <lo/lo.h>

namespace {

using tessera::Bytes;

// Each packet, and the methods it needs: a mask of the four messages.
struct M1 {
  static Bytes bytes() { return bench_messages::m1().ToBytes().value(); }
  static constexpr unsigned kMethods = 1;
};
struct M2 {
  static Bytes bytes() { return bench_messages::m2().ToBytes().value(); }
  static constexpr unsigned kMethods = 2;
};
struct M3 {
  static Bytes bytes() { return bench_messages::m3().ToBytes().value(); }
  static constexpr unsigned kMethods = 4;
};
struct M4 {
  static Bytes bytes() { return bench_messages::m4().ToBytes().value(); }
  static constexpr unsigned kMethods = 8;
};
struct Bundle {
  static Bytes bytes() { return bench_messages::bundle().ToBytes().value(); }
  static constexpr unsigned kMethods = 15;
};

std::uint64_t fold(double value) { return static_cast<std::uint64_t>(value * 4); }
std::uint64_t fold(std::span<const std::uint8_t> blob) {
  return blob.size() + blob[blob.size() - 1];
}
std::uint64_t fold(std::string_view text) {
  return text.size() + static_cast<std::uint8_t>(text[0]);
}

template <typename Packet>
void BM_Receiver(benchmark::State& state) {
  const Bytes bytes = Packet::bytes();
  std::uint64_t sum = 0;
  tessera::Dispatcher methods;
  if (Packet::kMethods & 1) {
    (void)methods.addMethod("/synth/freq", [&](float frequency) { sum += fold(frequency); });
  }
  if (Packet::kMethods & 2) {
    (void)methods.addMethod("/test", [&](std::int32_t number, std::string_view text) {
      sum += static_cast<std::uint64_t>(number) + fold(text);
    });
  }
  if (Packet::kMethods & 4) {
    (void)methods.addMethod(
        "/mixer/channel/3",
        [&](std::int32_t level, float gain, std::string_view effect, std::int64_t stamp, double pan,
            bool on, tessera::OSCNil, std::span<const std::uint8_t> data) {
          sum += static_cast<std::uint64_t>(level) + fold(gain) + fold(effect) +
                 static_cast<std::uint64_t>(stamp) + fold(pan) + (on ? 1 : 0) + fold(data);
        });
  }
  if (Packet::kMethods & 8) {
    (void)methods.addMethod("/a", [&](std::span<const std::uint8_t> data) { sum += fold(data); });
  }
  tessera::Receiver receiver(methods);
  const tessera::PacketOrigin origin;
  for (auto _ : state) {
    (void)receiver.receive(bytes, origin);
    benchmark::DoNotOptimize(sum);
  }
  if (receiver.counts().Unhandled != 0 || receiver.counts().TypeMismatches != 0 || sum == 0) {
    std::fprintf(stderr, "BM_Receiver: a message was not taken\n");
    std::abort();
  }
}

struct LibloSink {
  std::uint64_t Sum = 0;
  std::uint64_t Calls = 0;
};

// liblo's handlers, reading every argument of their type string.
int libloHandler(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data) {
  LibloSink& sink = *static_cast<LibloSink*>(data);
  ++sink.Calls;
  std::uint64_t& sum = sink.Sum;
  for (int i = 0; i < argc; ++i) {
    switch (types[i]) {
      case 'f':
        sum += fold(argv[i]->f);
        break;
      case 'd':
        sum += fold(argv[i]->d);
        break;
      case 'i':
        sum += static_cast<std::uint64_t>(argv[i]->i);
        break;
      case 'h':
        sum += static_cast<std::uint64_t>(argv[i]->h);
        break;
      case 's':
        sum += fold(std::string_view(&argv[i]->s));
        break;
      case 'T':
        sum += 1;
        break;
      case 'b': {
        const auto* blob = static_cast<const std::uint8_t*>(lo_blob_dataptr(argv[i]));
        sum += fold(std::span<const std::uint8_t>(
            blob, static_cast<std::size_t>(lo_blob_datasize(argv[i]))));
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

void libloError(int, const char* message, const char*) {
  std::fprintf(stderr, "liblo: %s\n", message);
}

template <typename Packet>
void BM_Liblo(benchmark::State& state) {
  Bytes bytes = Packet::bytes();
  LibloSink sink;
  // A Unix socket in a fresh folder: never read, and no port on any network.
  char folder[] = "/tmp/tessera-receiver-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  const std::string path = std::string(folder) + "/socket";
  lo_server server = lo_server_new_with_proto(path.c_str(), LO_UNIX, libloError);
  if (server == nullptr) std::abort();
  lo_server_enable_queue(server, 0, 1);
  if (Packet::kMethods & 1) lo_server_add_method(server, "/synth/freq", "f", libloHandler, &sink);
  if (Packet::kMethods & 2) lo_server_add_method(server, "/test", "is", libloHandler, &sink);
  if (Packet::kMethods & 4) {
    lo_server_add_method(server, "/mixer/channel/3", "ifshdTNb", libloHandler, &sink);
  }
  if (Packet::kMethods & 8) lo_server_add_method(server, "/a", "b", libloHandler, &sink);
  for (auto _ : state) {
    if (lo_server_dispatch_data(server, bytes.data(), bytes.size()) <= 0) std::abort();
    benchmark::DoNotOptimize(sink);
  }
  lo_server_free(server);
  unlink(path.c_str());
  rmdir(folder);
  const std::uint64_t calls = static_cast<std::uint64_t>(std::popcount(Packet::kMethods)) *
                              static_cast<std::uint64_t>(state.iterations());
  if (sink.Calls != calls || sink.Sum == 0) {
    std::fprintf(stderr, "BM_Liblo: %llu calls of %llu\n",
                 static_cast<unsigned long long>(sink.Calls),
                 static_cast<unsigned long long>(calls));
    std::abort();
  }
}

#define TESSERA_RECEIVER_BENCHMARKS(Packet)                              \
  BENCHMARK_TEMPLATE(BM_Receiver, Packet)->Name("BM_Receiver/" #Packet); \
  BENCHMARK_TEMPLATE(BM_Liblo, Packet)->Name("BM_Liblo/" #Packet)

TESSERA_RECEIVER_BENCHMARKS(M1);
TESSERA_RECEIVER_BENCHMARKS(M2);
TESSERA_RECEIVER_BENCHMARKS(M3);
TESSERA_RECEIVER_BENCHMARKS(M4);
TESSERA_RECEIVER_BENCHMARKS(Bundle);

class RatioReporter : public MedianTimesReporter {
  void summarize() override {
    for (const std::string packet : {"M1", "M2", "M3", "M4", "Bundle"}) {
      const double ours = time("BM_Receiver/" + packet);
      const double liblo = time("BM_Liblo/" + packet);
      if (ours > 0 && liblo > 0) {
        std::printf("%s: receiver %.1f ns, liblo %.1f ns, ratio %.3f\n", packet.c_str(), ours,
                    liblo, ours / liblo);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
