// primer_first_run: the seven scenarios of the one-time primer offer.
#include "suite_main.hpp"

int main(int argc, char** argv) {
  return primer::suite_main("primer_first_run", argc, argv);
}
