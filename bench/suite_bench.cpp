// The whole suite, each row paired against its floor in one run (see paired.hpp):
//  - against the bundled zub, against the eight `zub hook-check` runs it makes, idle and under
//    load; the scenario bodies alone against the same runs;
//  - the suite's peak memory for a first run whose zub prints 256 MiB before the envelope,
//    against the bytes captured;
//  - one scenario with 64 MiB of output, failing against passing: time and peak memory;
//  - primer_host_conditions against a zub written for Node: the concurrent scenario against
//    its runs, the paced scenario against the same with the bundled zub.
#include "child_process.hpp"
#include "environment.hpp"
#include "hook_check.hpp"
#include "paired.hpp"
#include "scenario.hpp"
#include "scratch_dir.hpp"
#include "sentinel.hpp"
#include "seven_payloads.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = SUITE_PATH;
const fs::path kHostSuite = HOST_SUITE_PATH;
const fs::path kZub = ZUB_PATH;
const fs::path kFaultDouble = FAULT_DOUBLE_PATH;
const fs::path kNodeDouble = NODE_DOUBLE_PATH;
const fs::path kEightRunsFloor = EIGHT_RUNS_FLOOR_PATH;

// While it exists, one thread spins on a core of its own making: the machine under load.
class CpuLoad {
 public:
  explicit CpuLoad(bool on) {
    if (on)
      spinner_ = std::thread([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~CpuLoad() {
    stop_ = true;
    if (spinner_.joinable()) spinner_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread spinner_;
};

// The floor: the same eight `zub hook-check` runs as the suite makes, with their payloads
// and scratch folders (one seeded sentinel, one echo-commune pair), checking nothing.
void eight_runs() {
  const auto& payloads = primer_bench::kSevenPayloads;
  for (size_t i = 0; i < std::size(payloads); ++i) {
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

// The whole suite (its own process) against its eight runs; state.range(0) = 1 runs both
// under CpuLoad.
void BM_whole_suite(benchmark::State& state) {
  const CpuLoad load(state.range(0) != 0);
  const std::vector<std::string> environment = primer::current_environment();
  primer_bench::paired(state, eight_runs, [&] {
    primer::ChildOutput out = primer::run_to_completion(kSuite, {kSuite.string()}, environment, "");
    if (!out.status.success()) state.SkipWithError("the suite failed");
  });
}

// A home, a plugin root and a plugin home as folders apart in `dir` (the plugin home made only
// with `plugin_home_made`), as a user's machine has them: the variables that name them.
primer::EnvPairs homes_apart(const fs::path& dir, bool plugin_home_made) {
  const fs::path home = dir / "home", root = dir / "plugin root", plugin_home = dir / "plugin home";
  fs::create_directory(home);
  fs::create_directory(root);
  if (plugin_home_made) fs::create_directory(plugin_home);
  return {{"HOME", home.string()},
          {"USERPROFILE", home.string()},
          {"QOR_HOME", plugin_home.string()},
          {"CLAUDE_PLUGIN_ROOT", root.string()}};
}

// The options of a run in a user's project made in `dir`, as the host scenarios run every
// run: a folder with a git repository and a file of its own, its working directory (which the
// runner lists before and after the run).
primer::RunOptions in_project(const fs::path& dir) {
  const fs::path project = dir / "demo project";
  fs::create_directories(project / ".git" / "objects");
  fs::create_directories(project / ".git" / "refs");
  std::ofstream(project / ".git" / "HEAD") << "ref: refs/heads/main\n";
  std::ofstream(project / "README.md") << "# demo\n";
  primer::RunOptions options;
  options.working_dir = project;
  return options;
}

// Ten rounds of sixteen concurrent first runs of `zub` in a project, each written its payload
// as soon as all sixteen have started and wait for their input, as the suite's rounds are (the
// input gate). On a new machine each round's homes are apart, the plugin home not made yet.
void concurrent_runs(const fs::path& zub, bool new_machine = false) {
  for (int round = 0; round < 10; ++round) {
    primer::ScratchDir tmp;
    const primer::EnvPairs homes =
        new_machine ? homes_apart(tmp.path(), false) : primer::EnvPairs{};
    const primer::RunOptions project = in_project(tmp.path());
    primer::StartTogether all_started(16);
    std::vector<std::thread> runs;
    for (int i = 0; i < 16; ++i) {
      runs.emplace_back([&] {
        primer::StartTogether::Place place(all_started);
        primer::RunOptions options = project;
        options.together = &place;
        options.wait_until_reading = true;
        benchmark::DoNotOptimize(primer::run_hook_check_with(
            zub, tmp.path(), R"({"session_id":"sess-parallel"})", homes, options));
      });
    }
    for (std::thread& run : runs) run.join();
  }
}

// The floor of primer_host_conditions: its runs, made as its scenarios make them (each in a
// user's project), checking nothing. Ten rounds of sixteen concurrent first runs, all started
// and waiting for their input before any is written, and as many on a new machine; a first and
// a second run with the homes apart; two runs with a payload of the host-sized payload's size;
// one payload in pieces of 1 to 3 bytes 1 ms apart, its first piece held until the child waits
// for it; one ending in a newline; fifty silent runs.
void host_condition_runs() {
  concurrent_runs(kZub);
  concurrent_runs(kZub, true);
  {
    primer::ScratchDir tmp;
    const primer::EnvPairs homes = homes_apart(tmp.path(), true);
    const primer::RunOptions project = in_project(tmp.path());
    for (int run = 0; run < 2; ++run) {
      benchmark::DoNotOptimize(primer::run_hook_check_with(
          kZub, tmp.path(), R"({"session_id":"sess-homes-apart"})", homes, project));
    }
  }
  static const std::string big =
      R"({"session_id":"sess-host-sized","pad":")" + std::string(1300000, 'x') + "\"}";
  static const std::string big_subagent =
      R"({"agent_id":"sub-host","session_id":"s","pad":")" + std::string(1300000, 'x') + "\"}";
  for (const std::string* payload : {&big, &big_subagent}) {
    primer::ScratchDir tmp;
    benchmark::DoNotOptimize(
        primer::run_hook_check_with(kZub, tmp.path(), *payload, {}, in_project(tmp.path())));
  }
  {
    primer::ScratchDir tmp;
    primer::RunOptions paced = in_project(tmp.path());
    paced.pacing = primer::InputPacing{};
    paced.wait_until_reading = true;
    benchmark::DoNotOptimize(primer::run_hook_check_with(
        kZub, tmp.path(), R"({"session_id":"sess-in-pieces"})", {}, paced));
  }
  {
    primer::ScratchDir tmp;
    benchmark::DoNotOptimize(primer::run_hook_check_with(
        kZub, tmp.path(), "{\"session_id\":\"sess-newline\"}\n", {}, in_project(tmp.path())));
  }
  // Fifty silent runs one after another, with a shell call's payload of about 3 KiB.
  primer::ScratchDir primed;
  primer::write_sentinel_file(primed.path(), "9.9.9");
  const primer::RunOptions project = in_project(primed.path());
  static const std::string shell_call =
      R"({"session_id":"sess-silent-budget","tool_name":"Bash","tool_input":{"command":")" +
      std::string(2900, 'x') + "\"}}";
  for (int run = 0; run < 50; ++run) {
    benchmark::DoNotOptimize(
        primer::run_hook_check_with(kZub, primed.path(), shell_call, {}, project));
  }
}

// primer_host_conditions (its own process) against its runs.
void BM_host_conditions(benchmark::State& state) {
  const std::vector<std::string> environment = primer::current_environment();
  primer_bench::paired(state, host_condition_runs, [&] {
    primer::ChildOutput out =
        primer::run_to_completion(kHostSuite, {kHostSuite.string()}, environment, "");
    if (!out.status.success()) state.SkipWithError("the suite failed");
  });
}

// primer_host_conditions' scenarios matching `filter`, against `zub`, in a process of its own.
void host_suite(benchmark::State& state, const fs::path& zub, const std::string& filter) {
  static const std::vector<std::string> environment = primer::current_environment();
  const std::vector<std::string> argv = {kHostSuite.string(), "--primer_zub=" + zub.string(),
                                         "--gtest_filter=primer_host_conditions." + filter};
  primer::ChildOutput out = primer::run_to_completion(kHostSuite, argv, environment, "");
  if (!out.status.success()) state.SkipWithError("the suite failed");
}

// A sound zub written for Node (tests/doubles/zub_double.js): the concurrent scenario against
// its 160 runs, made by the runner as the scenario makes them.
void BM_node_concurrent(benchmark::State& state) {
  primer_bench::paired(
      state, [] { concurrent_runs(kNodeDouble); },
      [&] { host_suite(state, kNodeDouble, "concurrent_first_runs_offer_primer_once"); });
}

// The paced scenario with the Node zub against the same scenario with the bundled zub.
void BM_node_paced(benchmark::State& state) {
  const std::string paced = "payload_in_small_pieces_offers_primer";
  primer_bench::paired(
      state, [&] { host_suite(state, kZub, paced); },
      [&] { host_suite(state, kNodeDouble, paced); });
  // The target is absolute: how much longer the scenario takes with the Node zub.
  state.counters["difference_ms"] = state.counters["subject_ms"] - state.counters["floor_ms"];
}

// The seven scenario bodies run in this process (no process of its own, no GoogleTest)
// against the same eight runs: what the scenarios themselves add.
void BM_scenario_bodies(benchmark::State& state) {
  primer_bench::paired(state, eight_runs, [] {
    for (const primer::ScenarioDef& scenario : primer::registered_scenarios()) scenario.body();
  });
}

// `args` (the program first) run once with `environment`, with no input and its output
// thrown away, by a plain spawn and wait. Returns its exit code and its peak resident memory
// in bytes.
std::pair<int, long> spawn_and_wait(std::vector<std::string> args,
                                    const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::abort();
  }
  ::posix_spawn_file_actions_destroy(&actions);
  int status;
  rusage usage;
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) std::abort();
  return {WEXITSTATUS(status), usage.ru_maxrss * 1024};
}

// The suite copied beside the fault double, run once with `environment`.
std::pair<int, long> run_suite_beside_double(const fs::path& suite,
                                             const std::vector<std::string>& environment,
                                             const char* scenario) {
  return spawn_and_wait(
      {suite.string(), std::string("--gtest_filter=primer_first_run.") + scenario}, environment);
}

// The eight runs of the seven by eight_runs_floor started with `mode` ("" for the plain
// program); the benchmark stops with an error when they fail.
void eight_runs_floor(benchmark::State& state, const std::string& mode) {
  static const std::vector<std::string> environment = primer::current_environment();
  std::vector<std::string> argv = {kEightRunsFloor.string(), kZub.string()};
  if (!mode.empty()) argv.insert(argv.begin() + 1, mode);
  if (spawn_and_wait(argv, environment).first != 0) state.SkipWithError("a floor failed");
}

// The seven (the suite as a process, against the bundled zub) against eight_runs_floor with
// `floor_mode`.
void seven_over(benchmark::State& state, const std::string& floor_mode) {
  static const std::vector<std::string> environment = primer::current_environment();
  primer_bench::paired(
      state, [&] { eight_runs_floor(state, floor_mode); },
      [&] {
        if (spawn_and_wait({kSuite.string()}, environment).first != 0) {
          state.SkipWithError("the suite failed");
        }
      });
}

// What a suite costs before and after its runs, each against its floor, both started by a
// plain spawn: the seven against the same eight runs made by a plain program; the suite with
// a filter that matches nothing (it starts, names the zub under test, and ends) against
// `zub --version` (a static program that starts, prints a line and ends).
void BM_seven_over_plain_runs(benchmark::State& state) {
  seven_over(state, "");
}

// What keeping the runs contained costs at the least (eight_runs_floor.cpp): the same eight
// runs, each started by the barest reaper, against the plain floor; and the seven against
// that contained floor, the part of their time that is the suite's own.
void BM_contained_floor(benchmark::State& state) {
  primer_bench::paired(
      state, [&] { eight_runs_floor(state, ""); }, [&] { eight_runs_floor(state, "--contained"); });
}

// A reaper for each run, that serves it alone, against one reaper for all eight: started just
// before its run (state.range(0) = 0), or while the run before goes on (1).
void BM_reaper_each_run(benchmark::State& state) {
  const std::string mode = state.range(0) ? "--reaper-each-run-ahead" : "--reaper-each-run";
  primer_bench::paired(
      state, [&] { eight_runs_floor(state, "--contained"); },
      [&] { eight_runs_floor(state, mode); });
}

void BM_seven_over_contained_floor(benchmark::State& state) {
  seven_over(state, "--contained");
}

void BM_empty_filter(benchmark::State& state) {
  const std::vector<std::string> environment = primer::current_environment();
  primer_bench::paired(
      state,
      [&] {
        spawn_and_wait({kZub.string(), "--version"}, environment);
      },
      [&] {
        spawn_and_wait({kSuite.string(), "--gtest_filter=none"}, environment);
      });
}

// Finding the zub under test and telling whether it is the stand-in, as the suite does once
// for its "zub under test" line (here the zub beside this program: the stand-in, unless the
// build put another there).
void BM_zub_under_test_line(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(primer::zub_under_test());
}

// The suite beside the fault double, in a folder of its own, with ZUB_FAULT=`fault` and
// `log_bytes` of log lines before zub's answer.
struct SuiteBesideDouble {
  primer::ScratchDir dir;
  std::vector<std::string> environment;

  SuiteBesideDouble(const char* fault, size_t log_bytes) {
    fs::copy_file(kSuite, dir.path() / "primer_first_run");
    fs::copy_file(kFaultDouble, dir.path() / "zub");
    environment = primer::current_environment();
    primer::apply_env_ops(environment, {{"ZUB_FAULT", fault},
                                        {"ZUB_FAULT_LOG", std::to_string(log_bytes)},
                                        {"TMPDIR", dir.path().string()},
                                        {"PRIMER_FULL_OUTPUT", std::nullopt},
                                        {"PRIMER_KEEP_SCRATCH", std::nullopt},
                                        {"PRIMER_HOOK_TIMEOUT", std::nullopt},
                                        {"GTEST_FILTER", std::nullopt},
                                        {"GTEST_OUTPUT", std::nullopt}});
  }
  std::pair<int, long> run(const char* scenario) const {
    return run_suite_beside_double(dir.path() / "primer_first_run", environment, scenario);
  }
};

// One scenario whose zub prints 64 MiB of log lines before its answer: passing (a correct
// answer) against failing (the primer offered where it must not be, so the report quotes the
// 64 MiB). Time paired, and the peak memory of each.
void BM_64_mib_report(benchmark::State& state) {
  const SuiteBesideDouble passing("", 64u << 20), failing("always_offer", 64u << 20);
  long peak[2] = {0, 0};
  const auto run = [&](const SuiteBesideDouble& suite, int expected_code, long& peak_bytes) {
    const auto [code, bytes] = suite.run("sentinel_present_no_emit");
    if (code != expected_code) state.SkipWithError("the scenario did not end as it should");
    peak_bytes = std::max(peak_bytes, bytes);
  };
  primer_bench::paired(
      state, [&] { run(passing, 0, peak[0]); }, [&] { run(failing, 1, peak[1]); });
  state.counters["passing_peak_MiB"] = static_cast<double>(peak[0]) / (1 << 20);
  state.counters["failing_peak_MiB"] = static_cast<double>(peak[1]) / (1 << 20);
  state.counters["peak_ratio"] = static_cast<double>(peak[1]) / static_cast<double>(peak[0]);
}

// A passing first run whose zub prints 256 MiB of log lines before the envelope: the suite's
// peak memory against the bytes it captured.
void BM_bulk_suite_memory(benchmark::State& state) {
  constexpr size_t kCaptured = 256u << 20;
  const SuiteBesideDouble suite("", kCaptured);
  long peak = 0;
  for (auto _ : state) {
    const auto [code, bytes] = suite.run("first_install_emits_primer_and_writes_sentinel");
    if (code != 0) {
      state.SkipWithError("the scenario did not pass");
      break;
    }
    peak = std::max(peak, bytes);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["peak_over_captured"] = static_cast<double>(peak) / kCaptured;
}

BENCHMARK(BM_bulk_suite_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_64_mib_report)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_whole_suite)
    ->ArgName("load")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10);
BENCHMARK(BM_seven_over_plain_runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_contained_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_reaper_each_run)
    ->ArgName("ahead")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10);
BENCHMARK(BM_seven_over_contained_floor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10);
BENCHMARK(BM_empty_filter)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);
BENCHMARK(BM_zub_under_test_line)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_host_conditions)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_node_concurrent)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_node_paced)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_scenario_bodies)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10);

}  // namespace
