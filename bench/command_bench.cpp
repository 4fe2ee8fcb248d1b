// How the in-process tessera command grows: 1 to 10,000 arguments of each type letter, given as
// one comma-separated --arg/--type pair or as one --arg/--type pair per argument, and one blob of
// 1 KiB to 64 KiB, raw and SLIP-framed.
//
// The counters:
//   per_arg, per_byte  the whole run divided by the arguments or blob bytes; it falls with size
//                      as the fixed cost of a run (the declaration, the address, the output
//                      call) spreads over more items.
//   growth             per_arg or per_byte at this size divided by the same at the next smaller
//                      size (a tenth of the arguments, half the blob), which runs alternately
//                      with it in the same loop, so that drift of the machine cancels out.
// A growth of at most 1 at every step means flat or falling cost per item; quadratic parsing,
// splitting or output would show 10 at each step of the arguments and 2 at each of the blob.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/output_sink.h"
#include "tool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what it is given and keeps nothing, so that the output costs what the command does.
class CountingSink : public tessera::cli::OutputSink {
 public:
  tessera::Status write(std::string_view bytes) override {
    written_ += bytes.size();
    return tessera::success();
  }
  std::size_t written() const { return written_; }

 private:
  std::size_t written_ = 0;
};

double runSeconds(const std::vector<std::string>& words) {
  CountingSink out;
  CountingSink err;
  const Clock::time_point start = Clock::now();
  benchmark::DoNotOptimize(tessera::tool::run(words, out, err));
  benchmark::DoNotOptimize(out.written());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool succeeds(const std::vector<std::string>& words) {
  CountingSink out;
  CountingSink err;
  return tessera::tool::run(words, out, err) == 0 && err.written() == 0;
}

// Seconds summed over the iterations.
struct Timing {
  double Measured = 0;
  double Smaller = 0;
};

// The benchmark's time is that of `words` alone; `smaller`, when given, runs right after each of
// its runs, so that drift of the machine affects both alike.
Timing timeAgainstSmaller(benchmark::State& state, const std::vector<std::string>& words,
                          const std::vector<std::string>* smaller) {
  Timing timing;
  if (!succeeds(words) || (smaller != nullptr && !succeeds(*smaller))) {
    state.SkipWithError("the command failed");
    return timing;
  }
  for (auto _ : state) {
    const double measured = runSeconds(words);
    state.SetIterationTime(measured);
    timing.Measured += measured;
    if (smaller != nullptr) timing.Smaller += runSeconds(*smaller);
  }
  return timing;
}

void setCounters(benchmark::State& state, const Timing& timing, std::size_t items,
                 std::size_t smallerItems, const std::string& item) {
  state.counters["per_" + item] =
      benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  if (smallerItems == 0 || timing.Smaller <= 0) return;
  state.counters["growth"] = (timing.Measured / static_cast<double>(items)) /
                             (timing.Smaller / static_cast<double>(smallerItems));
}

// An argument text that converts under each letter; T, F and N ignore theirs.
std::string_view sampleText(char type) {
  switch (type) {
    case 's':
      return "voice";
    case 'i':
      return "-1234567";
    case 'h':
      return "-1234567890123";
    case 'f':
      return "440.25";
    case 'd':
      return "0.1";
    case 'b':
      return "c0ffee";
    default:
      return "x";
  }
}

enum class Form { CommaLists = 0, RepeatedOptions = 1 };

std::vector<std::string> wordsFor(char type, std::size_t count, Form form) {
  std::vector<std::string> words{"--address", "/bench/args"};
  const std::string text{sampleText(type)};
  const std::string letter(1, type);
  if (form == Form::RepeatedOptions) {
    for (std::size_t i = 0; i < count; ++i) {
      words.insert(words.end(), {"--arg", text, "--type", letter});
    }
    return words;
  }
  std::string args;
  std::string types;
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) args += ',', types += ',';
    args += text;
    types += letter;
  }
  words.insert(words.end(), {"--arg", args, "--type", types});
  return words;
}

void BM_Arguments(benchmark::State& state, char type) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto form = static_cast<Form>(state.range(1));
  const std::size_t smaller = count / 10;
  const std::vector<std::string> smallerWords = wordsFor(type, smaller, form);
  const Timing timing = timeAgainstSmaller(state, wordsFor(type, count, form),
                                           smaller == 0 ? nullptr : &smallerWords);
  setCounters(state, timing, count, smaller, "arg");
}

std::vector<std::string> blobWords(std::size_t size, bool slip) {
  // Every byte value in turn, so the SLIP case escapes its share of END and ESC bytes.
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[(i >> 4) & 0xF];
    hex += kDigits[i & 0xF];
  }
  std::vector<std::string> words{"--address", "/bench/blob", "--arg", hex, "--type", "b"};
  if (slip) words.emplace_back("--slip");
  return words;
}

void BM_Blob(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const bool slip = state.range(1) != 0;
  const std::size_t smaller = size / 2;
  const std::vector<std::string> smallerWords = blobWords(smaller, slip);
  const Timing timing = timeAgainstSmaller(state, blobWords(size, slip), &smallerWords);
  setCounters(state, timing, size, smaller, "byte");
}

void argumentSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"args", "repeated"})->UseManualTime();
  for (std::int64_t form : {0, 1}) {
    for (std::int64_t count = 1; count <= 10'000; count *= 10) b->Args({count, form});
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Arguments, s, 's')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, i, 'i')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, h, 'h')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, f, 'f')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, d, 'd')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, b, 'b')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, T, 'T')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, F, 'F')->Apply(argumentSizes);
BENCHMARK_CAPTURE(BM_Arguments, N, 'N')->Apply(argumentSizes);
BENCHMARK(BM_Blob)
    ->ArgNames({"bytes", "slip"})
    ->ArgsProduct({benchmark::CreateRange(1 << 10, 64 << 10, 2), {0, 1}})
    ->UseManualTime();

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // glibc serves blocks above 128 KiB from fresh mappings and returns them on free, so from a
  // few thousand arguments on every run would page-fault memory that smaller runs find warm in
  // the heap. A real run starts on a cold heap at every size; keeping every size warm here
  // measures the command's own work alike at every size (32 MiB is the largest threshold glibc
  // accepts on 64-bit systems).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
