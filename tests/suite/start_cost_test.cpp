// What a suite does before and around its runs, counted rather than timed: the bytes it reads
// and the processes and threads it starts (tests/helpers/tally). A start that reads a large
// file, or starts processes nobody asked for, fails here on any machine, busy or idle.
#include "child_process.hpp"
#include "environment.hpp"
#include "scratch_dir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace primer {
namespace {

namespace fs = std::filesystem;

const fs::path kTally = TALLY_PATH;
const fs::path kSuite = SUITE_PATH;
const fs::path kHostSuite = HOST_SUITE_PATH;

// Less than the stand-in beside the suite, and far more than a start needs.
constexpr long long kMostBytesRead = 1 << 20;

struct StartCase {
  const char* description;
  fs::path suite;
  std::vector<std::string> args;
  long long most_tasks;   // processes and threads started
  std::string says = {};  // a text its standard output holds
  int status = 0;         // its exit status
};

void PrintTo(const StartCase& c, std::ostream* os) {
  *os << c.description;
}

struct Tally {
  ChildOutput suite;
  std::map<std::string, std::string> figures;  // "read", "tasks"
};

// Runs `suite` with `args` under tally, with a TMPDIR of its own.
Tally tally(const fs::path& suite, const std::vector<std::string>& args) {
  ScratchDir work;
  const fs::path report = work.path() / "tally";
  fs::create_directories(work.path() / "tmp");
  std::vector<std::string> argv = {kTally.string(), report.string(), "--", suite.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = current_environment();
  apply_env_ops(environment, {{"TMPDIR", (work.path() / "tmp").string()},
                              {"GTEST_FILTER", std::nullopt},
                              {"GTEST_OUTPUT", std::nullopt},
                              {"PRIMER_ZUB", std::nullopt}});
  Tally result{run_to_completion(kTally, argv, environment, "", std::chrono::seconds(120)), {}};
  std::ifstream in(report);
  for (std::string name, value; in >> name >> value;) result.figures[name] = value;
  return result;
}

class StartCostTest : public testing::TestWithParam<StartCase> {};

TEST_P(StartCostTest, ReadsLittleAndStartsOnlyWhatItsRunsNeed) {
  const StartCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime starts threads and reads files of its own: the counts "
                  "hold the default build";
#endif
  const Tally counted = tally(c.suite, c.args);
  ASSERT_EQ(counted.suite.status.code(), c.status)
      << debug_form(counted.suite.status) << "\n"
      << counted.suite.out.view() << counted.suite.err.view();
  ASSERT_EQ(counted.figures.count("read"), 1u) << counted.suite.err.view();
  ASSERT_NE(counted.figures.at("read"), "unknown") << "no /proc/PID/io on this kernel";
  EXPECT_LT(std::stoll(counted.figures.at("read")), kMostBytesRead);
  if (!c.says.empty()) {
    EXPECT_NE(counted.suite.out.view().find(c.says), std::string::npos) << counted.suite.out.view();
  }
  if (counted.figures.at("tasks") == "unknown") {
    GTEST_SKIP() << "no process-id namespace of its own here (it takes CAP_SYS_ADMIN): the bytes "
                    "read are checked, the processes started are not";
  }
  EXPECT_LE(std::stoll(counted.figures.at("tasks")), c.most_tasks);
}

const StartCase kStartCases[] = {
    {"list_tests", kSuite, {"--gtest_list_tests"}, 0},
    {"help", kSuite, {"--help"}, 0},
    {"version", kSuite, {"--version"}, 0},
    {"host_list_tests", kHostSuite, {"--gtest_list_tests"}, 0},
    {"host_help", kHostSuite, {"--help"}, 0},
    // The zub under test is named, the stand-in told (a short read), nothing runs, and the
    // suite says it ran nothing.
    {"filter_that_matches_nothing",
     kSuite,
     {"--gtest_filter=none"},
     0,
     "(beside the suite, the bundled stand-in)\n",
     5},
    // Eight runs of zub hook-check, one after another, and the one reaper they share.
    {"the_seven", kSuite, {}, 9},
};

INSTANTIATE_TEST_SUITE_P(Suites, StartCostTest, testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace primer
