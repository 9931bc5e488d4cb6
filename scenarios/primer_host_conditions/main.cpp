// primer_host_conditions: the primer under the conditions of a real host.
#include "reaper/reaper_process.hpp"
#include "suite_main.hpp"

int main(int argc, char** argv) {
  // Started again as the reaper of a run, this program serves that run and nothing else.
  primer::serve_as_run_reaper_if_asked(argc, argv);
  return primer::suite_main("primer_host_conditions", argc, argv);
}
