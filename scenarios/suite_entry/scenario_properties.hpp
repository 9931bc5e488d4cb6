// Figures a scenario reports beside its verdict: name and value pairs that the entry records
// as test properties of the scenario, passing or failing, so that a scenario needs no test
// runner of its own to put them in the reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace primer {

// Adds the property `name` with `value` to the scenario running on this thread.
void record_scenario_property(std::string name, std::string value);

// The properties recorded on this thread since the last call, in the order they were
// recorded; then none until more are recorded.
std::vector<std::pair<std::string, std::string>> take_scenario_properties();

}  // namespace primer
