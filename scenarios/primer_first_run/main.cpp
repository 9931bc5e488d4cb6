// primer_first_run: the suite's entry. Reads the suite's own --primer_* flags, then hands the
// registry of scenarios to GoogleTest, which reads the rest of the command line, selects,
// runs and reports them, and sets the exit status.
#include "hook_check.hpp"
#include "interrupt.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "suite_options.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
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
    primer::forget_last_hook_run();
    try {
      primer::throw_if_interrupted();
      body_();
    } catch (const primer::Interrupted& interrupted) {
      // The scenario has unwound: its child is dead and its scratch directory gone.
      primer::die_by_signal(interrupted.signal_number());
    } catch (const primer::ScenarioFailure& failure) {
      report(failure.message());
    } catch (const std::exception& error) {
      report("unexpected error: " + std::string(error.what()));
    }
  }

 private:
  // The message goes in as a std::string: GoogleTest keeps all of it, showing a NUL as \0.
  static void report(const std::string& message) {
    ADD_FAILURE() << message;
    if (const auto kept = primer::take_kept_scratch_dir()) {
      std::cout << "scratch directory kept: " << kept->string() << std::endl;
      RecordProperty("scratch_dir", kept->string());
    }
    if (const auto& run = primer::last_hook_run()) {
      const std::string command = primer::shell_command(*run);
      std::cout << "reproduce: " << command << std::endl;
      RecordProperty("reproduce", command);
    }
  }

  void (*body_)();
};

}  // namespace

int main(int argc, char** argv) {
  // A child that stops reading its input must not kill the suite: the write reports EPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    primer::set_suite_options(primer::parse_suite_options(
        argc, argv, [](const char* name) -> const char* { return std::getenv(name); }));
  } catch (const std::invalid_argument& bad) {
    std::cerr << "primer_first_run: " << bad.what() << std::endl;
    return 2;
  }
  testing::InitGoogleTest(&argc, argv);
  if (testing::internal::g_help_flag) {
    std::cout << "\n" << primer::suite_options_help() << std::flush;
    return 0;
  }
  primer::install_interrupt_handlers();
  for (const primer::ScenarioDef& scenario : primer::registered_scenarios()) {
    testing::RegisterTest("primer_first_run", std::string(scenario.name).c_str(), nullptr, nullptr,
                          scenario.file, scenario.line, [body = scenario.body]() -> testing::Test* {
                            return new ScenarioTest(body);
                          });
  }
  const int status = RUN_ALL_TESTS();
  // A signal that came after the last run still ends the suite by that signal.
  if (const int signal_number = primer::pending_interrupt(); signal_number != 0) {
    primer::die_by_signal(signal_number);
  }
  return status;
}
