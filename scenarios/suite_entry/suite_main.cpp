#include "suite_main.hpp"

#include "help_request.hpp"
#include "hook_check.hpp"
#include "interrupt.hpp"
#include "json_report.hpp"
#include "kept_texts.hpp"
#include "latency.hpp"
#include "reaper/run_reaper.hpp"
#include "reproduction.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "scenario_properties.hpp"
#include "scenario_setup.hpp"
#include "scratch_dir.hpp"
#include "suite_limits.hpp"
#include "suite_options.hpp"
#include "suite_summary.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Where a scenario failed: the check or step in its source, else its definition.
struct FailurePlace {
  std::string file;
  int line;
};

// Runs one scenario body; an abort becomes this test's failure, reported with the scenario's
// message verbatim at the line of the check that failed, followed by what a user needs to
// look into it. Its runs go to the suite's summary.
class ScenarioTest : public testing::Test {
 public:
  ScenarioTest(const primer::ScenarioDef& scenario, primer::SuiteSummary& summary)
      : scenario_(scenario), summary_(summary) {}

  void TestBody() override {
    primer::forget_hook_runs();
    primer::forget_setup_steps();
    primer::take_scenario_properties();  // none of an earlier scenario's
    std::optional<std::string> failure;
    FailurePlace place{scenario_.file, scenario_.line};
    try {
      primer::throw_if_interrupted();
      scenario_.body();
    } catch (const primer::Interrupted& interrupted) {
      // The scenario has unwound: its child is dead and its scratch directory gone.
      for (const primer::HookRun& run : primer::hook_runs()) {
        if (const auto note = primer::stray_note(run)) std::cout << *note << std::endl;
      }
      primer::die_by_signal(interrupted.signal_number());
    } catch (const primer::ScenarioFailure& abort) {
      failure = abort.message();
      place = FailurePlace{abort.where().file, static_cast<int>(abort.where().line)};
    } catch (const std::exception& error) {
      failure = "unexpected error: " + std::string(error.what());
    }
    const std::vector<primer::HookRun> runs = primer::hook_runs();
    if (failure) report_failure(*failure, place, runs);
    report_runs(runs);
    for (const auto& [name, value] : primer::take_scenario_properties())
      RecordProperty(name, value);
    summary_.add(scenario_.name, runs);
  }

 private:
  // The message goes in as a std::string: GoogleTest keeps all of it, showing a NUL as \0.
  static void report_failure(const std::string& message, const FailurePlace& place,
                             const std::vector<primer::HookRun>& runs) {
    ADD_FAILURE_AT(place.file.c_str(), place.line) << message;
    if (const auto kept = primer::take_kept_scratch_dir()) {
      std::cout << "scratch directory kept: " << kept->string() << std::endl;
      RecordProperty("scratch_dir", kept->string());
    }
    if (!runs.empty()) {
      // Texts too long for a screen go to files; the console and the reports name them.
      const primer::KeptTexts kept =
          primer::keep_long_texts(runs, primer::runs_shown(runs), primer::scratch_root());
      if (kept.folder) {
        std::cout << "long texts kept whole in: " << kept.folder->string() << std::endl;
        RecordProperty("failure_files", kept.folder->string());
      }
      // Every run as it was captured, as a test runner shows a failing test's output.
      const std::string captured = primer::captured_runs(runs, message, kept);
      std::cout << "captured runs:\n" << captured << std::flush;
      RecordProperty("captured_runs", captured);
      const size_t last = runs.size() - 1;
      if (const auto why_not = primer::reproduce_unavailable(runs, last, kept)) {
        std::cout << "reproduce: none: " << *why_not << std::endl;
        RecordProperty("reproduce_note", *why_not);
        return;
      }
      const std::string command = primer::reproduce_command(runs, last, primer::setup_steps(),
                                                            primer::scratch_root(), kept);
      if (const auto note = primer::reproduce_note(runs, last)) {
        std::cout << "reproduce (" << *note << "):" << std::endl;
        RecordProperty("reproduce_note", *note);
      }
      std::cout << "reproduce: " << command << std::endl;
      RecordProperty("reproduce", command);
    }
  }

  // Passing or failing: each run's duration (the figure latency is judged on, and its wall
  // time), and the processes that runs left running.
  static void report_runs(const std::vector<primer::HookRun>& runs) {
    std::vector<primer::StrayProcess> strays;
    for (const primer::HookRun& run : runs) {
      if (const auto note = primer::stray_note(run)) std::cout << *note << std::endl;
      strays.insert(strays.end(), run.strays.begin(), run.strays.end());
    }
    const std::vector<primer::RunTime> times = primer::run_times(runs);
    if (!times.empty()) {
      std::vector<std::chrono::nanoseconds> walls;
      for (const primer::RunTime& time : times) walls.push_back(time.wall);
      RecordProperty("hook_check_ms",
                     primer::format_ms_list(primer::judged_times(times).durations));
      RecordProperty("hook_check_wall_ms", primer::format_ms_list(walls));
    }
    // A scenario that promises readers waiting before its input says whether they were.
    if (const auto gate = primer::gate_summary(runs)) {
      RecordProperty("gate", *gate);
      if (!primer::gate_held(runs)) {
        std::cout << "zub hook-check input gate: " << *gate
                  << " (input went to runs not seen waiting for it, or not one piece at a time)"
                  << std::endl;
      }
    }
    if (!strays.empty()) RecordProperty("stray_processes", primer::stray_list(strays));
  }

  primer::ScenarioDef scenario_;
  primer::SuiteSummary& summary_;
};

// The zub under test, and the summary after the last scenario. TearDown runs outside any
// test, where GoogleTest records a property on the report's root.
class SummaryEnvironment : public testing::Environment {
 public:
  // Finds the zub under test; asked only when scenarios are to run.
  void find_zub() {
    try {
      zub = primer::zub_under_test();
    } catch (const primer::ScenarioFailure& none) {
      zub.chosen = "none: " + none.message();
    }
  }

  primer::SuiteSummary summary;
  primer::ZubUnderTest zub;

  void SetUp() override { summary.clear(); }
  void TearDown() override {
    std::cout << summary.line() << std::endl;
    if (const auto written = summary.working_dir_line()) {
      std::cout << *written << std::endl;
      testing::Test::RecordProperty("written_in_working_dir", *written);
    }
    testing::Test::RecordProperty("zub_under_test", zub.path.string());
    testing::Test::RecordProperty("zub_chosen", zub.chosen);
    for (const auto& [name, value] : summary.properties()) {
      testing::Test::RecordProperty(name, value);
    }
  }
};

// The exit status of a run whose filter selected no scenario, as other test runners use.
constexpr int kNothingSelected = 5;

}  // namespace

namespace primer {

int suite_main(std::string_view suite_name, int argc, char** argv) {
  // A child that stops reading its input must not kill the suite: the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Concurrent runs need descriptors; the children still get the limit the suite was given.
  primer::raise_open_files_limit();
  ScratchDir::name_after(suite_name);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::cout << suite_name << " " << PRIMER_KIT_VERSION << std::endl;
      return 0;
    }
  }
  try {
    primer::set_suite_options(primer::parse_suite_options(
        argc, argv, [](const char* name) -> const char* { return std::getenv(name); }));
  } catch (const std::invalid_argument& bad) {
    std::cerr << suite_name << ": " << bad.what() << std::endl;
    return 2;
  }
  std::error_code no_cwd;
  const std::filesystem::path working_dir = std::filesystem::current_path(no_cwd);
  spell_help_requests_out(argc, argv);
  if (const auto refused = flag_gtest_would_not_take(argc, argv)) {
    std::cerr << suite_name << ": unknown flag " << primer::debug_form(*refused) << " "
              << unknown_argument_hint(*refused) << std::endl;
    return 2;
  }
  // The suite's own help first; GoogleTest prints its own as it reads its flags.
  const bool help = help_requested(argc, argv);
  if (help) {
    std::cout << "Usage: " << suite_name
              << " [FLAG...]\n"
                 "Runs zub hook-check (the stand-in bundled with the suite, or --primer_zub=PATH) "
                 "in each\nscenario; exit status 0 when all pass, 1 when one fails, 2 for a bad "
                 "flag, 5 when\n--gtest_filter selects no scenario.\n\n"
              << primer::suite_options_help() << "\n"
              << std::flush;
  }
  // A report folder gets this suite's report under one name, replaced by a rerun; GoogleTest
  // has read GTEST_OUTPUT before this runs, so a folder there is passed on as a flag.
  static std::vector<std::string> outputs;
  static std::vector<char*> arguments;
  outputs.reserve(static_cast<size_t>(argc) + 1);
  bool output_flag = false;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kOutput = "--gtest_output=";
    const std::string_view arg = argv[i];
    arguments.push_back(argv[i]);
    if (i == 0 || !arg.starts_with(kOutput)) continue;
    output_flag = true;
    outputs.push_back(std::string(kOutput) +
                      report_in_folder_as_file(arg.substr(kOutput.size()), suite_name));
    arguments.back() = outputs.back().data();
  }
  if (const char* output = std::getenv("GTEST_OUTPUT"); output != nullptr && !output_flag) {
    outputs.push_back("--gtest_output=" + report_in_folder_as_file(output, suite_name));
    arguments.push_back(outputs.back().data());
  }
  arguments.push_back(nullptr);
  argc = static_cast<int>(arguments.size()) - 1;
  argv = arguments.data();
  testing::InitGoogleTest(&argc, argv);
  // Each repetition its own summary, of the runs the report shows.
  GTEST_FLAG_SET(recreate_environments_when_repeating, true);
  if (help) return 0;
  // What neither the suite nor GoogleTest took (a flag misspelled, with one dash, in other
  // capitals): running anyway would test what the user did not mean to.
  if (argc > 1) {
    std::cerr << suite_name << ": unknown argument " << primer::debug_form(argv[1]) << " "
              << unknown_argument_hint(argv[1]) << std::endl;
    return 2;
  }
  const std::optional<std::filesystem::path> json_report =
      gtest_json_report_path(GTEST_FLAG_GET(output), argv[0], working_dir);
  primer::install_interrupt_handlers();
  // GoogleTest owns and deletes its environments.
  auto* environment = new SummaryEnvironment;
  testing::AddGlobalTestEnvironment(environment);
  SuiteSummary* summary = &environment->summary;
  for (const primer::ScenarioDef& scenario : primer::registered_scenarios()) {
    testing::RegisterTest(
        std::string(suite_name).c_str(), std::string(scenario.name).c_str(), nullptr, nullptr,
        scenario.file, scenario.line,
        [scenario, summary]() -> testing::Test* { return new ScenarioTest(scenario, *summary); });
  }
  if (!GTEST_FLAG_GET(list_tests)) {
    // Without its reaper no run can start: a kit copied in part stops here, not in each run.
    try {
      primer::run_reaper_program();
    } catch (const std::system_error& missing) {
      std::cerr << suite_name << ": " << missing.what() << std::endl;
      return 2;
    }
    // A green run says what it tested.
    environment->find_zub();
    std::cout << "zub under test: " << primer::debug_form(environment->zub.path.string()) << " ("
              << environment->zub.chosen << ")" << std::endl;
  }
  int status = RUN_ALL_TESTS();
  if (json_report) mend_gtest_json_file(*json_report);
  // A misspelt filter must not pass: nothing checked is not a pass. Each shard of a sharded
  // run asks whether the filter selects a scenario of any shard (a shard may rightly get none).
  const std::string filter = GTEST_FLAG_GET(filter);
  const auto selected = [&](const ScenarioDef& scenario) {
    return filter_selects(filter, std::string(suite_name) + "." + std::string(scenario.name));
  };
  const std::vector<ScenarioDef> scenarios = primer::registered_scenarios();
  if (status == 0 && !GTEST_FLAG_GET(list_tests) &&
      std::none_of(scenarios.begin(), scenarios.end(), selected)) {
    std::cerr << suite_name << ": no scenario matches --gtest_filter=" << primer::debug_form(filter)
              << std::endl;
    status = kNothingSelected;
  }
  // A signal that came after the last run still ends the suite by that signal.
  if (const int signal_number = primer::pending_interrupt(); signal_number != 0) {
    primer::die_by_signal(signal_number);
  }
  return status;
}

}  // namespace primer
