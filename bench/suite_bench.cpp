// The whole suite:
//  - against the bundled zub, against a floor that only starts the same eight
//    `zub hook-check` runs with their payloads and scratch folders (one seeded sentinel, one
//    echo-commune pair) and checks nothing;
//  - one scenario whose zub prints 64 MiB of log lines before its answer, failing (the fault
//    double offers the primer where it must not, so the report quotes the 64 MiB) against
//    passing (the same logs, a correct answer); wall time and the suite's peak memory.
#include "child_process.hpp"
#include "hook_check.hpp"
#include "scratch_dir.hpp"
#include "sentinel.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = SUITE_PATH;
const fs::path kZub = ZUB_PATH;
const fs::path kFaultDouble = FAULT_DOUBLE_PATH;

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

// The suite copied beside the fault double, run once with `environment` and its output
// thrown away. Returns its exit code and its peak resident memory in bytes.
std::pair<int, long> run_suite_beside_double(const fs::path& suite,
                                             const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {suite.string(),
                                   "--gtest_filter=primer_first_run.sentinel_present_no_emit"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, suite.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::abort();
  }
  ::posix_spawn_file_actions_destroy(&actions);
  int status;
  rusage usage;
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) std::abort();
  return {WEXITSTATUS(status), usage.ru_maxrss * 1024};
}

void BM_64_mib_report(benchmark::State& state, bool failing) {
  primer::ScratchDir dir;
  fs::copy_file(kSuite, dir.path() / "primer_first_run");
  fs::copy_file(kFaultDouble, dir.path() / "zub");
  std::vector<std::string> environment = primer::current_environment();
  primer::apply_env_ops(environment, {{"ZUB_FAULT", failing ? "always_offer" : ""},
                                      {"ZUB_FAULT_LOG", std::to_string(64 << 20)},
                                      {"TMPDIR", dir.path().string()},
                                      {"PRIMER_FULL_OUTPUT", std::nullopt},
                                      {"PRIMER_KEEP_SCRATCH", std::nullopt},
                                      {"PRIMER_HOOK_TIMEOUT", std::nullopt},
                                      {"GTEST_FILTER", std::nullopt},
                                      {"GTEST_OUTPUT", std::nullopt}});
  long peak = 0;
  for (auto _ : state) {
    const auto [code, bytes] =
        run_suite_beside_double(dir.path() / "primer_first_run", environment);
    if (code != (failing ? 1 : 0)) {
      state.SkipWithError(failing ? "the scenario did not fail" : "the scenario did not pass");
      break;
    }
    peak = std::max(peak, bytes);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}

BENCHMARK_CAPTURE(BM_64_mib_report, passing, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_64_mib_report, failing, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_eight_runs_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_whole_suite)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);

}  // namespace
