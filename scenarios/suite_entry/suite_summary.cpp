#include "suite_summary.hpp"

namespace primer {

void SuiteSummary::add(std::string_view scenario, const std::vector<HookRun>& runs) {
  // A run that never started took no time of the command's; the others are numbered as the
  // scenario's hook_check_ms lists them.
  size_t timed = 0;
  for (const RunTime& time : run_times(runs)) {
    runs_.push_back(Timed{std::string(scenario), ++timed, time});
  }
}

void SuiteSummary::clear() {
  runs_.clear();
}

JudgedTimes SuiteSummary::judged() const {
  std::vector<RunTime> times;
  for (const Timed& run : runs_) times.push_back(run.time);
  return judged_times(times);
}

std::string SuiteSummary::line() const {
  const JudgedTimes judged = this->judged();
  const std::optional<LatencyFigures> figures = latency_figures(judged.durations);
  if (!figures) return "zub hook-check: 0 runs";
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
  if (const std::optional<LatencyFigures> figures = latency_figures(judged.durations)) {
    properties.emplace_back("hook_check_median_ms", format_ms(figures->median_ms));
    properties.emplace_back("hook_check_p95_ms", format_ms(figures->p95_ms));
    properties.emplace_back("hook_check_max_ms", format_ms(figures->max_ms));
    properties.emplace_back("latency_clock", judged.clock);
  }
  return properties;
}

}  // namespace primer
