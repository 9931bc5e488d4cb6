// Entry of the benchmarks that start children: like BENCHMARK_MAIN, with SIGPIPE ignored so
// that a child that stops reading cannot kill the benchmark.
#include "reaper/reaper_process.hpp"

#include <benchmark/benchmark.h>

#include <csignal>

int main(int argc, char** argv) {
  // Started again as the reaper of a run, this program serves that run and nothing else.
  primer::serve_as_run_reaper_if_asked(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
