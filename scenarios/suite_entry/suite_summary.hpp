// The summary of a suite's runs of `zub hook-check`: after the last scenario, one line on
// standard output
//   zub hook-check: N runs; own time median M ms, p95 P ms, max X ms (slowest: SCENARIO, run K)
// (figures of latency.hpp; "zub hook-check: 0 runs" when no run started) and the same figures
// as properties of the report's root: hook_check_runs, hook_check_median_ms, hook_check_p95_ms,
// hook_check_max_ms, and latency_clock. The figures are those a latency budget judges: each
// run's own time (run_waits.hpp), or, where the kernel did not show how long a run waited for
// a CPU, every run's wall time, and the line and latency_clock say "wall time". A run killed at
// its deadline counts with the time it ran until then.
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

  // Once names have appeared in the suite's own working directory while runs went on, and
  // are still there, the line
  //   while zub hook-check ran, these appeared in the suite's working directory: NAMES (left
  //   there: the suite removes nothing in your folder; a host runs the hook in the user's
  //   project, where it must write nothing, and what it wrote may have silenced later
  //   scenarios)
  // and nothing before.
  std::optional<std::string> working_dir_line() const;

  // The root properties for the runs added so far, as (name, value) pairs.
  std::vector<std::pair<std::string, std::string>> properties() const;

 private:
  struct Timed {
    std::string scenario;
    size_t run;  // 1-based, within its scenario
    RunTime time;
  };

  JudgedTimes judged() const;

  std::vector<Timed> runs_;
  std::vector<std::string> written_in_working_dir_;  // in the order they appeared
};

}  // namespace primer
