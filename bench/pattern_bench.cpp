// Address pattern matching beside liblo's lo_pattern_match on the same inputs, and dispatch beside
// liblo's lo_server_dispatch_data.
//
// Ordinary: four everyday patterns, each against an address it matches and one it does not, all
// eight pairs per iteration: a compiled AddressPattern (BM_Ordinary_Compiled), the pattern
// checked and matched from its text as a dispatcher does with a received one
// (BM_Ordinary_FromText), and liblo (BM_Ordinary_Liblo). After the table, the run prints the
// ratios to liblo's time (medians when repetitions are asked for).
//
// Pathological: inputs that make a back-tracking matcher slow, at growing sizes, with the fitted
// growth. Each address ends as its pattern does, so that no test of the last literal settles it,
// and the mismatch lies in the middle. Stars: "/*a*a*a*a*a*a*a*a*b*c" against n 'a's then "c";
// a back-tracker tries on the order of n^8 splits, so liblo runs at small n only. Braces: a list
// of n choices, the address the last one. Choices: n lists "{a,aa}" then "b*c" against 2n 'a's
// then "c". ManyStars: n times "*a" then "b*c", against 2n 'a's then "c". Before timing, each
// matcher is checked to give the expected answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessera/dispatch.h"
#include "tessera/pattern.h"
#include "tessera/tessera.h"

#include "median_times.h"

#if TESSERA_BENCH_LIBLO
#include <lo/lo_lowlevel.h>
#include <lo/lo_macros.h>
#include <unistd.h>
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

// The texts with their lengths, as a receiver has them from the packet's view (liblo's
// interface takes the C strings as they are).
void BM_Ordinary_FromText(benchmark::State& state) {
  std::vector<std::pair<std::string_view, std::string_view>> texts;
  for (const Pair& pair : kOrdinary) {
    texts.emplace_back(pair.Pattern, pair.Address);
    if (tessera::patternMatches(pair.Pattern, pair.Address) != pair.Expected) std::abort();
  }
  for (auto _ : state) {
    int matched = 0;
    for (const auto& [pattern, address] : texts) {
      matched += tessera::patternMatches(pattern, address) ? 1 : 0;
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
  bool Expected;
};

// "/" then n copies of `c` (GCC 12 warns wrongly on "literal" + std::string(n, c)).
std::string part(std::size_t n, char c) {
  std::string text = "/";
  text.append(n, c);
  return text;
}

Case stars(std::size_t n) { return {"/*a*a*a*a*a*a*a*a*b*c", part(n, 'a') + "c", false}; }

Case braces(std::size_t n) {
  std::string pattern = "/{";
  for (std::size_t i = 0; i < n; ++i) pattern += (i ? ",choice" : "choice") + std::to_string(i);
  return {pattern + "}", "/choice" + std::to_string(n - 1), true};
}

// n lists "{a,aa}" then "b*c", against 2n 'a's then "c": a back-tracker tries about 2^n splits;
// here the quick search runs out of budget and the set of states decides.
Case choices(std::size_t n) {
  std::string pattern = "/";
  for (std::size_t i = 0; i < n; ++i) pattern += "{a,aa}";
  return {pattern + "b*c", part(2 * n, 'a') + "c", false};
}

Case manyStars(std::size_t n) {
  std::string pattern = "/";
  for (std::size_t i = 0; i < n; ++i) pattern += "*a";
  return {pattern + "b*c", part(2 * n, 'a') + "c", false};
}

template <Case (*Make)(std::size_t)>
void BM_Tessera(benchmark::State& state) {
  const Case input = Make(static_cast<std::size_t>(state.range(0)));
  const tessera::AddressPattern pattern = tessera::AddressPattern::compile(input.Pattern).value();
  if (pattern.matches(input.Address) != input.Expected) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(input.Address));
  state.SetComplexityN(state.range(0));
}

#if TESSERA_BENCH_LIBLO
template <Case (*Make)(std::size_t)>
void BM_Liblo(benchmark::State& state) {
  const Case input = Make(static_cast<std::size_t>(state.range(0)));
  if ((lo_pattern_match(input.Address.c_str(), input.Pattern.c_str()) != 0) != input.Expected) {
    std::abort();
  }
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
    ->Complexity();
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

// --- dispatch -------------------------------------------------------------------------------

// A mixer's 48 methods, /mixer/{1..16}/{volume,pan,mute}, given one message with a float: its
// address plain, with '*', with braces, and one that no method has. Each dispatcher is given the
// message's bytes, as a receiver is: the library's Dispatcher::dispatch and liblo's
// lo_server_dispatch_data, each checked to call as many methods as expected before timing.
std::vector<std::string> mixerAddresses() {
  std::vector<std::string> addresses;
  for (int channel = 1; channel <= 16; ++channel) {
    for (const char* control : {"volume", "pan", "mute"}) {
      addresses.push_back("/mixer/" + std::to_string(channel) + "/" + control);
    }
  }
  return addresses;
}

struct Incoming {
  const char* Address;
  int Calls;  // the methods it reaches
};

constexpr Incoming kPlain{"/mixer/7/pan", 1};
constexpr Incoming kStar{"/mixer/*/mute", 16};
constexpr Incoming kBraces{"/mixer/3/{volume,pan}", 2};
constexpr Incoming kUnmatched{"/mixer/17/volume", 0};

tessera::Bytes incomingBytes(const Incoming& incoming) {
  return tessera::OSCMessage{incoming.Address, {{0.5f, "f"}}}.ToBytes().value();
}

template <const Incoming& In>
void BM_Dispatch_Tessera(benchmark::State& state) {
  int calls = 0;
  tessera::Dispatcher dispatcher;
  for (const std::string& address : mixerAddresses()) {
    const tessera::Status added = dispatcher.addMethod(
        address,
        [&calls](const tessera::OSCMessageView&, std::optional<tessera::OSCTimeTag>) { ++calls; });
    if (!added) std::abort();
  }
  const tessera::Bytes bytes = incomingBytes(In);
  if (!dispatcher.dispatch(bytes) || calls != In.Calls) std::abort();
  for (auto _ : state) {
    const tessera::Status status = dispatcher.dispatch(bytes);
    benchmark::DoNotOptimize(status);
  }
  benchmark::DoNotOptimize(calls);
}

#if TESSERA_BENCH_LIBLO
int countCall(const char*, const char*, lo_arg**, int, lo_message, void* calls) {
  ++*static_cast<int*>(calls);
  return 1;  // not consumed: every matching method is called, as the library's dispatcher does
}

template <const Incoming& In>
void BM_Dispatch_Liblo(benchmark::State& state) {
  // A local socket that nothing sends to: lo_server_dispatch_data takes the bytes directly.
  const std::string path = "/tmp/tessera-pattern-bench-" + std::to_string(getpid());
  lo_server server = lo_server_new_with_proto(path.c_str(), LO_UNIX, nullptr);
  if (server == nullptr) {
    state.SkipWithError("liblo could not make a server");
    return;
  }
  int calls = 0;
  for (const std::string& address : mixerAddresses()) {
    lo_server_add_method(server, address.c_str(), nullptr, countCall, &calls);
  }
  tessera::Bytes bytes = incomingBytes(In);
  const int size = static_cast<int>(bytes.size());
  if (lo_server_dispatch_data(server, bytes.data(), bytes.size()) != size || calls != In.Calls) {
    std::abort();
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(lo_server_dispatch_data(server, bytes.data(), bytes.size()));
  }
  benchmark::DoNotOptimize(calls);
  lo_server_free(server);
  unlink(path.c_str());
}
#endif

#define TESSERA_DISPATCH_BENCHMARKS(Label, In)                                      \
  BENCHMARK_TEMPLATE(BM_Dispatch_Tessera, In)->Name("BM_Dispatch_Tessera/" #Label); \
  TESSERA_DISPATCH_LIBLO(Label, In)
#if TESSERA_BENCH_LIBLO
#define TESSERA_DISPATCH_LIBLO(Label, In) \
  BENCHMARK_TEMPLATE(BM_Dispatch_Liblo, In)->Name("BM_Dispatch_Liblo/" #Label)
#else
#define TESSERA_DISPATCH_LIBLO(Label, In) static_assert(true)
#endif

TESSERA_DISPATCH_BENCHMARKS(Plain, kPlain);
TESSERA_DISPATCH_BENCHMARKS(Star, kStar);
TESSERA_DISPATCH_BENCHMARKS(Braces, kBraces);
TESSERA_DISPATCH_BENCHMARKS(Unmatched, kUnmatched);

// Prints the ordinary cases' and the dispatch's ratios to liblo from the finished runs.
class RatioReporter : public MedianTimesReporter {
  void summarize() override {
#if TESSERA_BENCH_LIBLO
    const double liblo = time("BM_Ordinary_Liblo");
    if (liblo > 0) {
      std::printf("ordinary, compiled / liblo:  %.2f\n", time("BM_Ordinary_Compiled") / liblo);
      std::printf("ordinary, from text / liblo: %.2f\n", time("BM_Ordinary_FromText") / liblo);
    }
    for (const std::string name : {"Plain", "Star", "Braces", "Unmatched"}) {
      const double peer = time("BM_Dispatch_Liblo/" + name);
      if (peer <= 0) continue;
      const double own = time("BM_Dispatch_Tessera/" + name);
      std::printf("dispatch to 48 methods, %s: %.1f ns, liblo %.1f ns, ratio %.2f\n", name.c_str(),
                  own, peer, own / peer);
    }
#endif
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return runBenchmarks(argc, argv, reporter);
}
