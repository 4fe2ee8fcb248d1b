// The writer's tags beyond ToBytes's table (a time tag, a character, a MIDI message, a symbol and
// an array of an int32 and a float32) in one message, written by OSCWriter into a stack buffer
// and, when oscpack is installed, by oscpack's OutboundPacketStream into one. Before timing, each
// checks that it gives the bytes written out here. After the table, the run prints the writer's
// time as a ratio to oscpack's (medians when repetitions are asked for).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "median_times.h"
#include "tessera/writer.h"

#if TESSERA_BENCH_OSCPACK
#include <osc/OscOutboundPacketStream.h>
#endif

namespace {

constexpr std::uint64_t kTimeTag = 0xeed225a0'80000000;

// /tags ,tcmS[if] with its data.
constexpr std::array<std::uint8_t, 52> kExpected = {
    '/', 't', 'a', 'g', 's', 0,   0,    0,    ',',  't',  'c',  'm',  'S',
    '[', 'i', 'f', ']', 0,   0,   0,    0xee, 0xd2, 0x25, 0xa0, 0x80, 0,
    0,   0,   0,   0,   0,   'x', 0x00, 0x90, 0x3c, 0x64, 'l',  'e',  'a',
    'd', 0,   0,   0,   0,   0,   0,    0,    1,    0x3f, 0x00, 0x00, 0x00};

void write(tessera::OSCWriter& out) {
  out.message("/tags", tessera::OSCTimeTag{kTimeTag}, tessera::OSCChar{'x'},
              tessera::OSCMidi{{0x00, 0x90, 0x3c, 0x64}}, tessera::OSCSymbol{"lead"},
              tessera::kArrayBegin, 1, 0.5f, tessera::kArrayEnd);
}

bool isExpected(std::span<const std::uint8_t> bytes) {
  return std::equal(kExpected.begin(), kExpected.end(), bytes.begin(), bytes.end());
}

void BM_WriterNewTags(benchmark::State& state) {
  alignas(8) std::uint8_t buffer[256];
  {
    tessera::OSCWriter out{buffer};
    write(out);
    const tessera::Result<std::span<const std::uint8_t>> once = out.bytes();
    if (!once || !isExpected(once.value())) {
      state.SkipWithError("the writer does not give the expected bytes");
      return;
    }
  }
  for (auto _ : state) {
    tessera::OSCWriter out{buffer};
    write(out);
    const tessera::Result<std::span<const std::uint8_t>> bytes = out.bytes();
    benchmark::DoNotOptimize(bytes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WriterNewTags);

#if TESSERA_BENCH_OSCPACK
void writeOscpack(osc::OutboundPacketStream& out) {
  out << osc::BeginMessage("/tags") << osc::TimeTag(kTimeTag) << 'x' << osc::MidiMessage(0x00903c64)
      << osc::Symbol("lead") << osc::BeginArray << static_cast<osc::int32>(1) << 0.5f
      << osc::EndArray << osc::EndMessage;
}

void BM_OscpackNewTags(benchmark::State& state) {
  alignas(8) char buffer[256];
  {
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    writeOscpack(out);
    if (!isExpected({reinterpret_cast<const std::uint8_t*>(out.Data()), out.Size()})) {
      state.SkipWithError("oscpack does not give the expected bytes");
      return;
    }
  }
  for (auto _ : state) {
    osc::OutboundPacketStream out(buffer, sizeof buffer);
    writeOscpack(out);
    benchmark::DoNotOptimize(out.Data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OscpackNewTags);
#endif

class RatioReporter : public MedianTimesReporter {
  void summarize() override {
    const double ours = time("BM_WriterNewTags");
    const double theirs = time("BM_OscpackNewTags");
    if (ours == 0 || theirs == 0) return;
    std::printf("new tags: writer %.1f ns, oscpack %.1f ns; ratio to oscpack %.2f\n", ours, theirs,
                ours / theirs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
