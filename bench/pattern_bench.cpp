// Address pattern matching beside liblo's lo_pattern_match on the same inputs.
//
// Ordinary: four everyday patterns, each against an address it matches and one it does not, all
// eight pairs per iteration: a compiled AddressPattern (BM_Ordinary_Compiled), the pattern
// checked and matched from its text as a dispatcher does with a received one
// (BM_Ordinary_FromText), and liblo (BM_Ordinary_Liblo). After the table, the run prints the
// ratios to liblo's time (medians when repetitions are asked for).
//
// Pathological: inputs that make a back-tracking matcher slow, at growing sizes, with the fitted
// growth. Stars: "/*a*a*a*a*a*a*a*a*b" against a part of n 'a's; a back-tracker tries on the
// order of n^8 splits, so liblo runs at small n only. Braces: a list of n choices, the address
// the last one. Choices: n lists "{a,aa}" then "b" against 2n 'a's. ManyStars: n times "*a"
// then "b", against 2n 'a's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tessera/pattern.h"

#include "median_times.h"

#if TESSERA_BENCH_LIBLO
#include <lo/lo_lowlevel.h>
#endif

namespace {

struct Pair {
  const char* Pattern;
  const char* Address;
  bool Expected;  // checked before timing, by both matchers
};

const std::vector<Pair> kOrdinary = {
    {"/mixer/*/volume", "/mixer/3/volume", true},
    {"/mixer/*/volume", "/mixer/3/pan", false},
    {"/voice/[1-4]/note", "/voice/2/note", true},
    {"/voice/[1-4]/note", "/voice/7/note", false},
    {"/{start,stop}", "/stop", true},
    {"/{start,stop}", "/pause", false},
    {"/foo/*", "/foo/bar", true},
    {"/foo/*", "/bar/foo", false},
};

std::vector<tessera::AddressPattern> compiledOrdinary() {
  std::vector<tessera::AddressPattern> patterns;
  for (const Pair& pair : kOrdinary) {
    patterns.push_back(tessera::AddressPattern::compile(pair.Pattern).value());
    if (patterns.back().matches(pair.Address) != pair.Expected) std::abort();
  }
  return patterns;
}

void BM_Ordinary_Compiled(benchmark::State& state) {
  const std::vector<tessera::AddressPattern> patterns = compiledOrdinary();
  for (auto _ : state) {
    int matched = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      matched += patterns[i].matches(kOrdinary[i].Address) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_Ordinary_Compiled);

void BM_Ordinary_FromText(benchmark::State& state) {
  for (const Pair& pair : kOrdinary) {
    if (tessera::patternMatches(pair.Pattern, pair.Address) != pair.Expected) std::abort();
  }
  for (auto _ : state) {
    int matched = 0;
    for (const Pair& pair : kOrdinary) {
      matched += tessera::patternMatches(pair.Pattern, pair.Address) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_Ordinary_FromText);

#if TESSERA_BENCH_LIBLO
void BM_Ordinary_Liblo(benchmark::State& state) {
  for (const Pair& pair : kOrdinary) {
    if ((lo_pattern_match(pair.Address, pair.Pattern) != 0) != pair.Expected) std::abort();
  }
  for (auto _ : state) {
    int matched = 0;
    for (const Pair& pair : kOrdinary) {
      matched += lo_pattern_match(pair.Address, pair.Pattern) != 0 ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_Ordinary_Liblo);
#endif

// --- pathological inputs ----------------------------------------------------------------------

struct Case {
  std::string Pattern;
  std::string Address;
};

// "/" then n copies of `c` (GCC 12 warns wrongly on "literal" + std::string(n, c)).
std::string part(std::size_t n, char c) {
  std::string text = "/";
  text.append(n, c);
  return text;
}

Case stars(std::size_t n) { return {"/*a*a*a*a*a*a*a*a*b", part(n, 'a')}; }

Case braces(std::size_t n) {
  std::string pattern = "/{";
  for (std::size_t i = 0; i < n; ++i) pattern += (i ? ",choice" : "choice") + std::to_string(i);
  return {pattern + "}", "/choice" + std::to_string(n - 1)};
}

// n lists "{a,aa}" then "b", against 2n 'a's: a back-tracker tries about 2^n splits; here the
// quick search runs out of budget and the set of states decides, in time growing as n^2.
Case choices(std::size_t n) {
  std::string pattern = "/";
  for (std::size_t i = 0; i < n; ++i) pattern += "{a,aa}";
  return {pattern + "b", part(2 * n, 'a')};
}

Case manyStars(std::size_t n) {
  std::string pattern = "/";
  for (std::size_t i = 0; i < n; ++i) pattern += "*a";
  return {pattern + "b", part(2 * n, 'a')};
}

template <Case (*Make)(std::size_t)>
void BM_Tessera(benchmark::State& state) {
  const Case input = Make(static_cast<std::size_t>(state.range(0)));
  const tessera::AddressPattern pattern = tessera::AddressPattern::compile(input.Pattern).value();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(input.Address));
  state.SetComplexityN(state.range(0));
}

#if TESSERA_BENCH_LIBLO
template <Case (*Make)(std::size_t)>
void BM_Liblo(benchmark::State& state) {
  const Case input = Make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(lo_pattern_match(input.Address.c_str(), input.Pattern.c_str()));
  }
  state.SetComplexityN(state.range(0));
}
#endif

BENCHMARK(BM_Tessera<stars>)
    ->Name("BM_Stars_Tessera")
    ->RangeMultiplier(2)
    ->Range(8, 1024)
    ->Complexity();
BENCHMARK(BM_Tessera<braces>)
    ->Name("BM_Braces_Tessera")
    ->RangeMultiplier(4)
    ->Range(4, 256)
    ->Complexity();
BENCHMARK(BM_Tessera<choices>)
    ->Name("BM_Choices_Tessera")
    ->RangeMultiplier(2)
    ->Range(4, 256)
    ->Complexity(benchmark::oNSquared);
BENCHMARK(BM_Tessera<manyStars>)
    ->Name("BM_ManyStars_Tessera")
    ->RangeMultiplier(2)
    ->Range(2, 128)
    ->Complexity();
#if TESSERA_BENCH_LIBLO
BENCHMARK(BM_Liblo<stars>)->Name("BM_Stars_Liblo")->DenseRange(8, 32, 8)->Complexity();
BENCHMARK(BM_Liblo<braces>)
    ->Name("BM_Braces_Liblo")
    ->RangeMultiplier(4)
    ->Range(4, 256)
    ->Complexity();
BENCHMARK(BM_Liblo<choices>)->Name("BM_Choices_Liblo")->DenseRange(4, 16, 4)->Complexity();
BENCHMARK(BM_Liblo<manyStars>)->Name("BM_ManyStars_Liblo")->DenseRange(2, 14, 4)->Complexity();
#endif

// Prints the ordinary cases' ratios to liblo from the finished runs.
class RatioReporter : public MedianTimesReporter {
  void summarize() override {
#if TESSERA_BENCH_LIBLO
    const double liblo = time("BM_Ordinary_Liblo");
    if (liblo > 0) {
      std::printf("ordinary, compiled / liblo:  %.2f\n", time("BM_Ordinary_Compiled") / liblo);
      std::printf("ordinary, from text / liblo: %.2f\n", time("BM_Ordinary_FromText") / liblo);
    }
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
