// The summary of a suite's runs of `zub hook-check`: after the last scenario, one line on
// standard output
//   zub hook-check: N runs; median M ms, p95 P ms, max X ms (slowest: SCENARIO, run K)
// (figures of latency.hpp; "zub hook-check: 0 runs" when no run started) and the same figures
// as properties of the report's root: hook_check_runs, hook_check_median_ms, hook_check_p95_ms,
// hook_check_max_ms. A run killed at its deadline counts with the time it ran, its deadline.
//
// Only the tally and its texts: the entry prints and records them once the scenarios are done.
#pragma once

#include "hook_check.hpp"
#include "latency.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace primer {

class SuiteSummary {
 public:
  // Adds the runs that the scenario `scenario` made, in the order they started. Not
  // thread-safe: scenarios run one after another.
  void add(std::string_view scenario, const std::vector<HookRun>& runs);

  // Forgets every run (a repetition of the suite starts anew).
  void clear();

  // The line for the runs added so far.
  std::string line() const;

  // The root properties for the runs added so far, as (name, value) pairs.
  std::vector<std::pair<std::string, std::string>> properties() const;

 private:
  struct Timed {
    std::string scenario;
    size_t run;  // 1-based, within its scenario
    std::chrono::nanoseconds duration;
  };

  std::optional<LatencyFigures> figures() const;

  std::vector<Timed> runs_;
};

}  // namespace primer
