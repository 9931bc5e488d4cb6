// Entry of the benchmarks that start children: like BENCHMARK_MAIN, with SIGPIPE ignored so
// that a child that stops reading cannot kill the benchmark.

#include <benchmark/benchmark.h>

#include <csignal>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
