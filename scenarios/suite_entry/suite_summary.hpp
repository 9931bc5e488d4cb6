// The summary of a suite's runs of `zub hook-check`: after the last scenario, one line on
// standard output
//   zub hook-check: N runs; median M ms, p95 P ms, max X ms (slowest: SCENARIO, run K)
// (figures of latency.hpp; "zub hook-check: 0 runs" when no run started) and the same figures
// as properties of the report's root: hook_check_runs, hook_check_median_ms, hook_check_p95_ms,
// hook_check_max_ms. A run killed at its deadline counts with the time it ran, its deadline.
//
// It is a GoogleTest environment: its TearDown runs after every scenario and outside any
// test, where GoogleTest records a property on the report's root.
#pragma once

#include "hook_check.hpp"
#include "latency.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace primer {

class SuiteSummary : public testing::Environment {
 public:
  // Adds the runs that the scenario `scenario` made, in the order they started. Called on
  // the thread that runs the scenarios, between SetUp and TearDown.
  void add(std::string_view scenario, const std::vector<HookRun>& runs);

  // Forgets the runs of an earlier repetition (--gtest_repeat).
  void SetUp() override;
  // Prints the line and records the root properties.
  void TearDown() override;

  // The line for what has been added so far.
  std::string line() const;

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
