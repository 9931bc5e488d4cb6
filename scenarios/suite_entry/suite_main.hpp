// The entry of a scenario executable, shared by every suite: reads the suite's own
// --primer_* flags, hands the registry of scenarios to GoogleTest (which reads the rest of
// the command line, selects, runs and reports them) and ends with its verdict.
//
// Around each scenario it reports what the scenario's runs of `zub hook-check` left for a
// user to see: how long each took (the test property hook_check_ms), the processes that any
// of them left running (a note on standard output and the property stray_processes), and,
// for a failure, the kept scratch directory and the command that repeats the last run. A
// failure is reported at the line of the check that failed, in the scenario's source. After
// the last scenario it sums up every run (suite_summary.hpp).
#pragma once

#include <string_view>

namespace primer {

// Runs the registered scenarios as the GoogleTest suite `suite_name`; returns the exit
// status (2 for a bad --primer_ flag or variable, before any scenario runs).
int suite_main(std::string_view suite_name, int argc, char** argv);

}  // namespace primer
