/*
 * Turns a wait status into text, trying exit code, then signal, then the raw number, so that a
 * status of neither kind still prints something.
 */
#include "exit_status.hpp"

#include <string.h>

namespace primer {

std::string debug_form(const ExitStatus& status) {
  if (std::optional<int> code = status.code()) return "exit status: " + std::to_string(*code);
  if (std::optional<int> signal = status.signal()) {
    std::string out = "signal: " + std::to_string(*signal);
    // sigabbrev_np returns null for a number it has no name for; 11 gives "signal: 11 (SIGSEGV)".
    if (const char* name = ::sigabbrev_np(*signal)) out += std::string(" (SIG") + name + ")";
    if (status.core_dumped()) out += " (core dumped)";
    return out;
  }
  return "wait status: " + std::to_string(status.raw());
}

}  // namespace primer
