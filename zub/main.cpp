// zub: the QOR plugin's command-line program (the stand-in that ships with the suite).
#include "hook_main.hpp"

#include <csignal>
#include <string_view>

#ifndef ZUB_VERSION
#define ZUB_VERSION "0.0.0"
#endif

namespace {

// An ELF note: what the suite reads to tell this stand-in from any other zub without running
// it. The linker puts notes in the first page of the program, where a short read finds it.
struct StandInNote {
  unsigned name_size, text_size, type;
  char name[8];
  char text[48];
};
[[gnu::section(".note.primer.stand_in"), gnu::used,
  gnu::aligned(4)]] const StandInNote kStandInNote = {
    7, 48, 1, "primer", "(the stand-in bundled with primer_first_run)"};

constexpr std::string_view kUsage =
    "usage: zub hook-check    run the PreToolUse hook (payload on standard input)\n"
    "       zub --help        show this text\n"
    "       zub --version     show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // A host that stops reading must not kill the hook: a failed write is reported instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::string_view command = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (command == "hook-check") return zub::hook_check_main();
  if (command == "--help") return zub::write_all(1, kUsage) ? 0 : 1;
  if (command == "--version") {
    return zub::write_all(1, "zub " ZUB_VERSION " (the stand-in bundled with primer_first_run)\n")
               ? 0
               : 1;
  }
  zub::write_all(2, argc < 2   ? "zub: missing command\n"
                    : argc > 2 ? "zub: too many arguments\n"
                               : "zub: unknown command\n");
  zub::write_all(2, kUsage);
  return 2;
}
