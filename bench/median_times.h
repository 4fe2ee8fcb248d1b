// The console table as usual, and each benchmark's time kept by its name: the median when
// repetitions are asked for, else the one run's. After the table, `summarize` prints the
// benchmark's own lines of ratios from those times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class MedianTimesReporter : public benchmark::ConsoleReporter {
 public:
  MedianTimesReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes: often a file

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) {
        nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
#ifdef TESSERA_BENCH_PEER_BUILD
    std::printf("peers: %s\n", TESSERA_BENCH_PEER_BUILD);
#endif
    summarize();
  }

 protected:
  virtual void summarize() = 0;

  // The time of the benchmark of that name, in nanoseconds; 0 when it did not run.
  double time(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    return found == nanoseconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> nanoseconds_;
};

// A benchmark program's main: the usual flags, every benchmark asked for, then the summary.
inline int runBenchmarks(int argc, char** argv, MedianTimesReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
