// What every scenario of the suite shares: its registration and its prologue/epilogue.
//
// A scenario is a function without arguments or result, defined with PRIMER_SCENARIO(name)
// and registered under that name with its source location. Its body starts with a
// ScenarioScope, which takes ENV_LOCK, creates the scratch directory `tmp` and points the
// plugin's variables at it; on return or abort alike they are released in reverse order.
#pragma once

#include "env_guard.hpp"
#include "env_lock.hpp"
#include "scratch_dir.hpp"
#include "source_place.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace primer {

// One registered scenario.
struct ScenarioDef {
  std::string_view name;
  void (*body)();
  const char* file;
  int line;
};

// Adds a scenario to the registry; returns true so it can initialise a static.
bool register_scenario(std::string_view name, void (*body)(), const char* file, int line);

// Every registered scenario, in ascending order of name.
std::vector<ScenarioDef> registered_scenarios();

// The override version the suite hands to the command under test.
inline constexpr std::string_view kOverrideVersion = "9.9.9";

// The prologue: ENV_LOCK, then `tmp`, then the EnvGuard with `tmp` as plugin home and root and
// the override version. The epilogue is the destructor, in reverse: a failure while creating
// `tmp` releases the lock alone, marking it poisoned. When the scenario is aborting and the
// suite option keep_scratch is set, `tmp` is kept (unless the suite is being interrupted) and
// its path left for take_kept_scratch_dir(). A failure of the prologue is reported at
// `where`, the scenario line that declares the scope.
class ScenarioScope {
 public:
  explicit ScenarioScope(SourcePlace where = {});
  ~ScenarioScope();
  ScenarioScope(const ScenarioScope&) = delete;
  ScenarioScope& operator=(const ScenarioScope&) = delete;

  PoisonableMutex::Guard lock;
  ScratchDir tmp;
  EnvGuard env;

 private:
  int exceptions_at_entry_ = std::uncaught_exceptions();
};

// The scratch directory that the last aborted scenario on this thread kept, once; then
// nothing until another is kept.
std::optional<std::filesystem::path> take_kept_scratch_dir();

}  // namespace primer

#define PRIMER_SCENARIO(name)                                        \
  static void name();                                                \
  [[maybe_unused]] static const bool name##_registered =             \
      ::primer::register_scenario(#name, &name, __FILE__, __LINE__); \
  static void name()
