/*
 * Copies the process's environment into owned strings and edits such a copy by name, leaving the
 * process's own environment unchanged.
 */
#include "environment.hpp"

#include <string_view>

extern char** environ;

namespace primer {
namespace {

std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  return environment;
}

void apply_env_ops(std::vector<std::string>& environment, const std::vector<EnvOp>& ops) {
  for (const EnvOp& op : ops) {
    // Erasing before adding leaves one entry per name: setting A to 2 in A=1, B=3 gives B=3, A=2.
    std::erase_if(environment,
                  [&](const std::string& entry) { return entry_name(entry) == op.name; });
    if (op.value) environment.push_back(op.name + "=" + *op.value);
  }
}

}  // namespace primer
