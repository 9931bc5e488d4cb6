#include "interrupt.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "scenario_setup.hpp"
#include "suite_options.hpp"

#include <exception>
#include <utility>

namespace primer {
namespace {

thread_local std::optional<std::filesystem::path> t_kept_scratch_dir;

}  // namespace

ScenarioScope::ScenarioScope(SourcePlace where) try
    : lock(ENV_LOCK.lock()), tmp(), env(tmp.path(), tmp.path(), std::string(kOverrideVersion)) {
  note_scratch_root(tmp.path());
} catch (ScenarioFailure& failure) {
  // The members are released by now; the failure is rethrown at the end of this handler.
  failure.relocate(where);
}

ScenarioScope::~ScenarioScope() {
  const bool aborting = std::uncaught_exceptions() > exceptions_at_entry_;
  // An interrupted suite leaves nothing behind, kept scratch included.
  if (aborting && suite_options().keep_scratch && pending_interrupt() == 0) {
    t_kept_scratch_dir = tmp.keep();
  }
}

std::optional<std::filesystem::path> take_kept_scratch_dir() {
  return std::exchange(t_kept_scratch_dir, std::nullopt);
}

}  // namespace primer
