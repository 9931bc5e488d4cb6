// ENV_LOCK, the scenario prologue/epilogue and the registry, exercised in-process: scenario
// bodies started from several threads at once must still run one after another.
#include "env_lock.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace primer {
namespace {

namespace fs = std::filesystem;

using testing_support::get_env;
using testing_support::ScopedEnv;

// The guard lives inside the `try`, so the throw destroys it during unwinding, before the handler
// runs; that release sets the mark. The plain lock and release before it shows that an ordinary
// release leaves the mark unset.
TEST(PoisonableMutex, AbortWhileHoldingSetsAMarkThatNeverClears) {
  PoisonableMutex mutex;
  { auto guard = mutex.lock(); }
  EXPECT_FALSE(mutex.poisoned());
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("abort");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  {
    auto guard = mutex.lock();  // still acquirable; the mark is reported, nothing more
    EXPECT_TRUE(guard.was_poisoned());
  }
  EXPECT_TRUE(mutex.poisoned());
}

// The destructor takes and releases the lock while the exception is already in flight. A guard
// that only asked at release whether an exception is active would poison here; what counts is an
// exception that began after the lock was taken.
TEST(PoisonableMutex, ExceptionThatBeganBeforeTheLockDoesNotPoison) {
  PoisonableMutex mutex;
  struct LocksWhileUnwinding {
    PoisonableMutex& mutex;
    ~LocksWhileUnwinding() { auto guard = mutex.lock(); }
  };
  try {
    LocksWhileUnwinding locker{mutex};
    throw std::runtime_error("abort");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.poisoned());
}

TEST(ScenarioScope, ScopesFromManyThreadsNeverOverlap) {
  const std::optional<std::string> home_before = get_env("QOR_HOME");
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wrong_env{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Each scope lasts one round, so eight threads of five rounds contend for forty scopes.
      for (int round = 0; round < 5; ++round) {
        const ScenarioScope scope;
        // `fetch_add` returns the count before this thread came in, so anything but 0 means
        // another thread is still inside its scope.
        if (inside.fetch_add(1) != 0) ++overlaps;
        if (get_env("QOR_HOME") != scope.tmp.path().string() ||
            get_env("QOR_OVERRIDE_PKG_VERSION") != "9.9.9") {
          ++wrong_env;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Must come before the scope is destroyed at the end of the round. Counted down later, the
        // next holder could enter first and be taken for an overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrong_env.load(), 0);
  EXPECT_EQ(get_env("QOR_HOME"), home_before);
}

TEST(ScenarioScope, AnAbortedScenarioLeavesNothingBehindAndPoisonsTheLock) {
  ScopedEnv env;
  env.set("QOR_HOME", "/before");
  env.unset("CLAUDE_PLUGIN_ROOT");
  fs::path tmp;
  try {
    const ScenarioScope scope;
    // Copied out because the scope is already gone when the checks below need the path.
    tmp = scope.tmp.path();
    fail("expected failure");
  } catch (const ScenarioFailure&) {
  }
  EXPECT_TRUE(ENV_LOCK.poisoned());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(get_env("QOR_HOME"), "/before");
  // A variable that was unset must come back as unset; an empty value would fail here.
  EXPECT_EQ(get_env("CLAUDE_PLUGIN_ROOT"), std::nullopt);
  // The next scenario acquires the poisoned lock and runs as usual.
  const ScenarioScope next;
  EXPECT_TRUE(fs::is_empty(next.tmp.path()));
  EXPECT_EQ(get_env("QOR_HOME"), next.tmp.path().string());
}

TEST(Registry, HoldsTheSevenScenariosInAscendingOrderOfName) {
  std::vector<std::string> names;
  for (const ScenarioDef& def : registered_scenarios()) {
    names.emplace_back(def.name);
    EXPECT_GT(def.line, 0);
    EXPECT_NE(std::string(def.file).find("scenarios/primer_first_run/"), std::string::npos);
  }
  // Compares number, names and order at once, so adding or renaming a scenario means changing this
  // list too.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "first_install_emits_primer_and_writes_sentinel",
                       "no_sentinel_first_install_does_not_require_perch",
                       "primer_body_contains_verbatim_blurb",
                       "second_invocation_does_not_re_prompt",
                       "sentinel_present_no_emit",
                       "subagent_invocation_skips_primer",
                       "zub_echo_commune_guard_skips_emission",
                   }));
}

// The real bodies, all started at once against the zub beside this program; the same
// verdicts as one at a time, and the environment as it was.
TEST(Registry, BodiesRunFromSeveralThreadsAllPass) {
  // With SIGPIPE ignored, writing to a pipe whose reader has gone fails with an error where it
  // would otherwise end the whole test program.
  std::signal(SIGPIPE, SIG_IGN);
  ScopedEnv env;
  env.set("QOR_OVERRIDE_PKG_VERSION", "1.0.0");
  for (int round = 0; round < 3; ++round) {
    const std::vector<ScenarioDef> scenarios = registered_scenarios();
    // Sized before the threads start: each writes only its own element, so no lock is needed, and
    // an empty string after the join means the body passed.
    std::vector<std::string> failures(scenarios.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < scenarios.size(); ++i) {
      // `i` is captured by value because the loop moves on while the thread runs.
      threads.emplace_back([&, i] {
        try {
          scenarios[i].body();
        } catch (const ScenarioFailure& failure) {
          failures[i] = failure.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < scenarios.size(); ++i) {
      EXPECT_EQ(failures[i], "") << scenarios[i].name;
    }
  }
  EXPECT_EQ(get_env("QOR_OVERRIDE_PKG_VERSION"), "1.0.0");
}

}  // namespace
}  // namespace primer
