#include "scenario.hpp"

#include <algorithm>

namespace primer {
namespace {

// A function-local static: registrations from other files' static initialisers may run
// before anything in this file is initialised.
std::vector<ScenarioDef>& registry() {
  static std::vector<ScenarioDef> scenarios;
  return scenarios;
}

}  // namespace

bool register_scenario(std::string_view name, void (*body)(), const char* file, int line) {
  registry().push_back(ScenarioDef{name, body, file, line});
  return true;
}

std::vector<ScenarioDef> registered_scenarios() {
  std::vector<ScenarioDef> sorted = registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const ScenarioDef& a, const ScenarioDef& b) { return a.name < b.name; });
  return sorted;
}

}  // namespace primer
