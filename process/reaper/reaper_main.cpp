// primer_reaper: the run reaper as a program of its own, small so that it starts fast. Only
// the runner starts it (run_reaper.hpp), with its socket on descriptor 3.
#include "reaper/reaper_process.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  primer::serve_as_run_reaper_if_asked(argc, argv);
  std::fputs("primer_reaper: serves the runs of a suite, which starts it; not for use by hand\n",
             stderr);
  return 64;  // EX_USAGE
}
