#include "suite_main.hpp"

#include "hook_check.hpp"
#include "interrupt.hpp"
#include "json_report.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "suite_limits.hpp"
#include "suite_options.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace testing::internal {
// Set by InitGoogleTest when the command line asks for help (or holds an unknown --gtest_
// flag) and GoogleTest has printed its own.
extern bool g_help_flag;
}  // namespace testing::internal

namespace {

// Runs one scenario body; an abort becomes this test's failure, reported with the scenario's
// message verbatim, followed by what a user needs to look into it.
class ScenarioTest : public testing::Test {
 public:
  explicit ScenarioTest(void (*body)()) : body_(body) {}

  void TestBody() override {
    primer::forget_hook_runs();
    std::optional<std::string> failure;
    try {
      primer::throw_if_interrupted();
      body_();
    } catch (const primer::Interrupted& interrupted) {
      // The scenario has unwound: its child is dead and its scratch directory gone.
      for (const primer::HookRun& run : primer::hook_runs()) {
        if (const auto note = primer::stray_note(run)) std::cout << *note << std::endl;
      }
      primer::die_by_signal(interrupted.signal_number());
    } catch (const primer::ScenarioFailure& abort) {
      failure = abort.message();
    } catch (const std::exception& error) {
      failure = "unexpected error: " + std::string(error.what());
    }
    const std::vector<primer::HookRun> runs = primer::hook_runs();
    if (failure) report_failure(*failure, runs);
    report_runs(runs);
  }

 private:
  // The message goes in as a std::string: GoogleTest keeps all of it, showing a NUL as \0.
  static void report_failure(const std::string& message, const std::vector<primer::HookRun>& runs) {
    ADD_FAILURE() << message;
    if (const auto kept = primer::take_kept_scratch_dir()) {
      std::cout << "scratch directory kept: " << kept->string() << std::endl;
      RecordProperty("scratch_dir", kept->string());
    }
    if (!runs.empty()) {
      const std::string command = primer::shell_command(runs.back().recipe);
      std::cout << "reproduce: " << command << std::endl;
      RecordProperty("reproduce", command);
    }
  }

  // Passing or failing: each run's duration, and the processes that runs left running.
  static void report_runs(const std::vector<primer::HookRun>& runs) {
    std::string durations;
    std::vector<primer::StrayProcess> strays;
    for (const primer::HookRun& run : runs) {
      if (run.duration) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f",
                      std::chrono::duration<double, std::milli>(*run.duration).count());
        durations += (durations.empty() ? "" : ", ") + std::string(ms);
      }
      if (const auto note = primer::stray_note(run)) std::cout << *note << std::endl;
      strays.insert(strays.end(), run.strays.begin(), run.strays.end());
    }
    if (!durations.empty()) RecordProperty("hook_check_ms", durations);
    if (!strays.empty()) RecordProperty("stray_processes", primer::stray_list(strays));
  }

  void (*body_)();
};

}  // namespace

namespace primer {

int suite_main(std::string_view suite_name, int argc, char** argv) {
  // A child that stops reading its input must not kill the suite: the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Concurrent runs need descriptors; the children still get the limit the suite was given.
  primer::raise_open_files_limit();
  try {
    primer::set_suite_options(primer::parse_suite_options(
        argc, argv, [](const char* name) -> const char* { return std::getenv(name); }));
  } catch (const std::invalid_argument& bad) {
    std::cerr << suite_name << ": " << bad.what() << std::endl;
    return 2;
  }
  std::error_code no_cwd;
  const std::filesystem::path working_dir = std::filesystem::current_path(no_cwd);
  testing::InitGoogleTest(&argc, argv);
  if (testing::internal::g_help_flag) {
    std::cout << "\n" << primer::suite_options_help() << std::flush;
    return 0;
  }
  const std::optional<std::filesystem::path> json_report =
      gtest_json_report_path(GTEST_FLAG_GET(output), argv[0], working_dir);
  primer::install_interrupt_handlers();
  for (const primer::ScenarioDef& scenario : primer::registered_scenarios()) {
    testing::RegisterTest(
        std::string(suite_name).c_str(), std::string(scenario.name).c_str(), nullptr, nullptr,
        scenario.file, scenario.line,
        [body = scenario.body]() -> testing::Test* { return new ScenarioTest(body); });
  }
  const int status = RUN_ALL_TESTS();
  if (json_report) mend_gtest_json_file(*json_report);
  // A signal that came after the last run still ends the suite by that signal.
  if (const int signal_number = primer::pending_interrupt(); signal_number != 0) {
    primer::die_by_signal(signal_number);
  }
  return status;
}

}  // namespace primer
