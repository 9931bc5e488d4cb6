// Where the tiny program that the runner's tests start in place of zub was built
// (helpers/child_probe.cpp); for the programs built with CHILD_PROBE_PATH defined.
#pragma once

#include <filesystem>

namespace primer::testing_support {

inline const std::filesystem::path kProbe = CHILD_PROBE_PATH;

}  // namespace primer::testing_support
