/*
 * Collects name and value pairs in a list per thread; taking them hands over the list and leaves
 * it empty for the next scenario.
 */
#include "scenario_properties.hpp"

namespace primer {
namespace {

thread_local std::vector<std::pair<std::string, std::string>> t_properties;

}  // namespace

void record_scenario_property(std::string name, std::string value) {
  t_properties.emplace_back(std::move(name), std::move(value));
}

std::vector<std::pair<std::string, std::string>> take_scenario_properties() {
  return std::exchange(t_properties, {});
}

}  // namespace primer
