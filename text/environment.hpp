// An environment as a program receives it: "NAME=VALUE" entries, and changes to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace primer {

// One change to an environment: set `name` to `value`, or remove it when `value` is absent.
struct EnvOp {
  std::string name;
  std::optional<std::string> value;
};

// This process's environment now, as "NAME=VALUE" entries.
std::vector<std::string> current_environment();

// Applies `ops` to `environment` in order; a later op on the same name wins. A set replaces
// every entry of that name; a remove drops every entry of that name.
void apply_env_ops(std::vector<std::string>& environment, const std::vector<EnvOp>& ops);

}  // namespace primer
