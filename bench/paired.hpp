// Paired measurement: a floor and the thing measured against it, run alternately in one
// benchmark, so that both see the same machine (its load, its caches, its drift) and the
// ratio is read off one run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace primer_bench {

// Runs `floor` and `subject` once each per iteration, in alternating order, timing each with
// a steady clock. Reports the mean milliseconds of each (floor_ms, subject_ms) and their
// ratio (subject over floor). Google Benchmark's own time is that of the pair.
template <class Floor, class Subject>
void paired(benchmark::State& state, Floor floor, Subject subject) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> floor_time{0}, subject_time{0};
  bool floor_first = true;
  for (auto _ : state) {
    const auto time = [](auto& f) {
      const auto start = Clock::now();
      f();
      return Clock::now() - start;
    };
    if (floor_first) {
      floor_time += time(floor);
      subject_time += time(subject);
    } else {
      subject_time += time(subject);
      floor_time += time(floor);
    }
    floor_first = !floor_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floor_time.count() * 1e3 / n;
  state.counters["subject_ms"] = subject_time.count() * 1e3 / n;
  state.counters["ratio"] = subject_time.count() / floor_time.count();
}

}  // namespace primer_bench
