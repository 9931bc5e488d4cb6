// Entry of the project's own tests: GoogleTest's, for programs that run children through
// reapers (which are these very programs, started again).
#include "reaper/reaper_process.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Started again as the reaper of a run, this program serves that run and nothing else.
  primer::serve_as_run_reaper_if_asked(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
