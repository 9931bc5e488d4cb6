#include "suite_summary.hpp"

namespace primer {

void SuiteSummary::add(std::string_view scenario, const std::vector<HookRun>& runs) {
  // A run that never started took no time of the command's; the others are numbered as the
  // scenario's hook_check_ms lists them.
  size_t timed = 0;
  for (const HookRun& run : runs) {
    if (run.duration) runs_.push_back(Timed{std::string(scenario), ++timed, *run.duration});
  }
}

void SuiteSummary::clear() {
  runs_.clear();
}

std::optional<LatencyFigures> SuiteSummary::figures() const {
  std::vector<std::chrono::nanoseconds> durations;
  for (const Timed& run : runs_) durations.push_back(run.duration);
  return latency_figures(durations);
}

std::string SuiteSummary::line() const {
  const std::optional<LatencyFigures> figures = this->figures();
  if (!figures) return "zub hook-check: 0 runs";
  const Timed& slowest = runs_[figures->slowest];
  return "zub hook-check: " + std::to_string(figures->runs) + " runs; median " +
         format_ms(figures->median_ms) + " ms, p95 " + format_ms(figures->p95_ms) + " ms, max " +
         format_ms(figures->max_ms) + " ms (slowest: " + slowest.scenario + ", run " +
         std::to_string(slowest.run) + ")";
}

std::vector<std::pair<std::string, std::string>> SuiteSummary::properties() const {
  std::vector<std::pair<std::string, std::string>> properties = {
      {"hook_check_runs", std::to_string(runs_.size())}};
  if (const std::optional<LatencyFigures> figures = this->figures()) {
    properties.emplace_back("hook_check_median_ms", format_ms(figures->median_ms));
    properties.emplace_back("hook_check_p95_ms", format_ms(figures->p95_ms));
    properties.emplace_back("hook_check_max_ms", format_ms(figures->max_ms));
  }
  return properties;
}

}  // namespace primer
