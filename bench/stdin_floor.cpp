// The floor for a hook's start-up cost: a program that only reads its stdin to the end.
#include <unistd.h>

int main() {
  char buffer[65536];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
