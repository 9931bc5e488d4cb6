/*
 * Gathers the timed runs of each scenario and the file names that appeared in the working
 * directory, then derives the closing line and the report properties from them on request. Nothing
 * derived is stored, so each call reflects what has been added since the last clear.
 */
#include "suite_summary.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace primer {

void SuiteSummary::add(std::string_view scenario, const std::vector<HookRun>& runs) {
  // A run that never started took no time of the command's; the others are numbered as the
  // scenario's hook_check_ms lists them.
  size_t timed = 0;
  for (const RunTime& time : run_times(runs)) {
    // The number restarts at 1 with each call, so it counts within the scenario and not across the
    // suite.
    runs_.push_back(Timed{std::string(scenario), ++timed, time});
  }
  for (const HookRun& run : runs) {
    if (!run.in_suite_working_dir) continue;
    for (const std::string& name : run.appeared_in_working_dir) {
      // Several runs may report the same name; it is kept once, in the order first seen.
      if (std::find(written_in_working_dir_.begin(), written_in_working_dir_.end(), name) ==
          written_in_working_dir_.end()) {
        written_in_working_dir_.push_back(name);
      }
    }
  }
}

void SuiteSummary::clear() {
  runs_.clear();
  written_in_working_dir_.clear();
}

std::optional<std::string> SuiteSummary::working_dir_line() const {
  std::vector<std::string> left;
  for (const std::string& name : written_in_working_dir_) {
    std::error_code ec;
    // The link itself is examined, so a dangling symlink still counts as left behind. A name
    // removed since then is dropped. Names are relative, so they resolve against the current
    // directory at the time of this call.
    if (std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found) {
      left.push_back(name);
    }
  }
  if (left.empty()) return std::nullopt;
  return "while zub hook-check ran, these appeared in the suite's working directory: " +
         name_list(left) +
         " (left there: the suite removes nothing in your folder; a host runs the hook in the "
         "user's project, where it must write nothing, and what it wrote may have silenced later "
         "scenarios)";
}

// Judges the runs of all scenarios as one set, so the figures share a single clock label.
JudgedTimes SuiteSummary::judged() const {
  std::vector<RunTime> times;
  for (const Timed& run : runs_) times.push_back(run.time);
  return judged_times(times);
}

std::string SuiteSummary::line() const {
  const JudgedTimes judged = this->judged();
  const std::optional<LatencyFigures> figures = latency_figures(judged.durations);
  if (!figures) return "zub hook-check: 0 runs";
  // The index refers to the judged durations, which are built from runs_ in the same order; that
  // order must be kept for the right scenario to be named. The return above also keeps an empty
  // list from being indexed.
  const Timed& slowest = runs_[figures->slowest];
  return "zub hook-check: " + std::to_string(figures->runs) +
         (figures->runs == 1 ? " run; " : " runs; ") + judged.clock + " median " +
         format_ms(figures->median_ms) + " ms, p95 " + format_ms(figures->p95_ms) + " ms, max " +
         format_ms(figures->max_ms) + " ms (slowest: " + slowest.scenario + ", run " +
         std::to_string(slowest.run) + ")";
}

std::vector<std::pair<std::string, std::string>> SuiteSummary::properties() const {
  std::vector<std::pair<std::string, std::string>> properties = {
      {"hook_check_runs", std::to_string(runs_.size())}};
  const JudgedTimes judged = this->judged();
  // Without figures only the run count is reported, so a suite with no timed runs gives
  // hook_check_runs as 0 and no latency properties.
  if (const std::optional<LatencyFigures> figures = latency_figures(judged.durations)) {
    properties.emplace_back("hook_check_median_ms", format_ms(figures->median_ms));
    properties.emplace_back("hook_check_p95_ms", format_ms(figures->p95_ms));
    properties.emplace_back("hook_check_max_ms", format_ms(figures->max_ms));
    properties.emplace_back("latency_clock", judged.clock);
  }
  return properties;
}

}  // namespace primer
