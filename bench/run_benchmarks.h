#pragma once
// The main of a benchmark that prints its own ratios after the runs.

#include <benchmark/benchmark.h>

namespace brevora::bench_support {

// Runs the benchmarks the command line selects; false on an unknown flag.
inline bool RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

}  // namespace brevora::bench_support
