// Printing the four messages and the bundle of messages.h as text: the library's printPacket
// into a stack buffer (the view made each time, which checks the packet), and, when oscpack is
// installed, oscpack's operator<< for a ReceivedPacket into a std::ostringstream (emptied each
// time, its buffer kept). Before timing, each checks that it prints something for the packet.
// After the table, the run prints each of tessera's times as a ratio to oscpack's (medians when
// repetitions are asked for).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <variant>

#include "median_times.h"
#include "messages.h"
#include "tessera/decode.h"
#include "tessera/print.h"

#if TESSERA_BENCH_OSCPACK
#include <osc/OscPrintReceivedElements.h>
#include <osc/OscReceivedElements.h>
#endif

namespace {

// The packet's bytes, written once by the library's encoder.
template <typename Record>
tessera::Bytes bytesOf(const Record& record) {
  tessera::Result<tessera::Bytes> bytes = record.ToBytes();
  return bytes ? std::move(bytes).value() : tessera::Bytes{};
}

tessera::Bytes packetBytes(int which) {
  switch (which) {
    case 0:
      return bytesOf(bench_messages::m1());
    case 1:
      return bytesOf(bench_messages::m2());
    case 2:
      return bytesOf(bench_messages::m3());
    case 3:
      return bytesOf(bench_messages::m4());
    default:
      return bytesOf(bench_messages::bundle());
  }
}

constexpr const char* kNames[] = {"M1", "M2", "M3", "M4", "Bundle"};

// Room for the text of every packet here: M4's 1 KiB blob takes 2 KiB of hex.
constexpr std::size_t kTextRoom = 8192;

void BM_PrintText(benchmark::State& state) {
  const tessera::Bytes bytes = packetBytes(static_cast<int>(state.range(0)));
  std::array<char, kTextRoom> text;
  {
    const tessera::Result<tessera::OSCPacketView> packet = tessera::viewPacket(bytes);
    if (!packet || tessera::printPacket(text, packet.value()) > text.size()) {
      state.SkipWithError("the packet does not print into the buffer");
      return;
    }
  }
  for (auto _ : state) {
    const tessera::Result<tessera::OSCPacketView> packet = tessera::viewPacket(bytes);
    std::size_t size = tessera::printPacket(text, packet.value());
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PrintText)->DenseRange(0, 4)->ArgName("packet");

#if TESSERA_BENCH_OSCPACK
void BM_OscpackPrint(benchmark::State& state) {
  const tessera::Bytes bytes = packetBytes(static_cast<int>(state.range(0)));
  const auto* data = reinterpret_cast<const char*>(bytes.data());
  std::ostringstream out;
  out << osc::ReceivedPacket(data, static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
  if (out.str().empty()) {
    state.SkipWithError("oscpack printed nothing");
    return;
  }
  for (auto _ : state) {
    out.str(std::string{});
    out << osc::ReceivedPacket(data, static_cast<osc::osc_bundle_element_size_t>(bytes.size()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OscpackPrint)->DenseRange(0, 4)->ArgName("packet");
#endif

class RatioReporter : public MedianTimesReporter {
  void summarize() override {
    for (int which = 0; which < 5; ++which) {
      const std::string arg = "/packet:" + std::to_string(which);
      const double ours = time("BM_PrintText" + arg);
      const double theirs = time("BM_OscpackPrint" + arg);
      if (ours == 0 || theirs == 0) continue;
      std::printf("%s as text: printPacket %.1f ns, oscpack operator<< %.1f ns; ratio %.2f\n",
                  kNames[which], ours, theirs, ours / theirs);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
