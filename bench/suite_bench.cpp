// The whole suite against the bundled zub, against a floor that only starts the same eight
// `zub hook-check` runs with their payloads and scratch folders (one seeded sentinel, one
// echo-commune pair) and checks nothing.
#include "child_process.hpp"
#include "hook_check.hpp"
#include "scratch_dir.hpp"
#include "sentinel.hpp"

#include <benchmark/benchmark.h>


namespace {

namespace fs = std::filesystem;

const fs::path kSuite = SUITE_PATH;
const fs::path kZub = ZUB_PATH;

void BM_eight_runs_floor(benchmark::State& state) {
  const std::vector<std::string> payloads = {R"({"session_id":"sess-perchless"})",
                                             R"({"session_id":"sess-already-primed"})",
                                             R"({"session_id":"sess-twice"})",
                                             R"({"session_id":"sess-echo"})",
                                             R"({"session_id":"sess-parent","agent_id":"sub-1"})",
                                             R"({"session_id":"sess-verbatim"})",
                                             R"({"session_id":"sess-no-perch"})"};
  for (auto _ : state) {
    for (size_t i = 0; i < payloads.size(); ++i) {
      primer::ScratchDir tmp;
      if (i == 1) primer::write_sentinel_file(tmp.path(), "9.9.9");
      const primer::EnvPairs extra =
          i == 3 ? primer::EnvPairs{{"ZUB_ECHO_COMMUNE", "1"}} : primer::EnvPairs{};
      benchmark::DoNotOptimize(primer::run_hook_check_with(kZub, tmp.path(), payloads[i], extra));
      if (i == 2) {
        benchmark::DoNotOptimize(primer::run_hook_check_with(kZub, tmp.path(), payloads[i], extra));
      }
    }
  }
}

void BM_whole_suite(benchmark::State& state) {
  const std::vector<std::string> environment = primer::current_environment();
  for (auto _ : state) {
    primer::ChildOutput out = primer::run_to_completion(kSuite, {kSuite.string()}, environment, "");
    if (!out.status.success()) state.SkipWithError("the suite failed");
  }
}

BENCHMARK(BM_eight_runs_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_whole_suite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);

}  // namespace
