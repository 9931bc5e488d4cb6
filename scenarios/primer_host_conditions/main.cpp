// primer_host_conditions: the primer under the conditions of a real host.
#include "suite_main.hpp"

int main(int argc, char** argv) {
  return primer::suite_main("primer_host_conditions", argc, argv);
}
