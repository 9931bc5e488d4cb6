// The built suite against fault doubles of `zub`: for each known fault, every scenario's
// verdict and exact failure message, read from the suite's own JSON report.
//
// Each case copies primer_first_run into a fresh folder beside the double (copied as `zub`),
// points TMPDIR at a fresh folder, runs the suite and requires that folder empty afterwards
// (but for scratch directories kept on purpose), and no process of the double still running.
#include "child_process.hpp"
#include "environment.hpp"
#include "hook.hpp"
#include "machine_load.hpp"
#include "primer.hpp"
#include "proc_info.hpp"
#include "process_marks.hpp"
#include "scratch_dir.hpp"
#include "shell_command.hpp"
#include "test_support.hpp"
#include "text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace primer {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = SUITE_PATH;
const fs::path kHostSuite = HOST_SUITE_PATH;
// The run reaper program, which a suite finds beside itself.
const fs::path kReaper = kSuite.parent_path() / "primer_reaper";
const fs::path kFaultDouble = FAULT_DOUBLE_PATH;
// The same contract as plugins written in Node and Python keep it (tests/doubles/).
const fs::path kNodeDouble = NODE_DOUBLE_PATH;
const fs::path kPythonDouble = PYTHON_DOUBLE_PATH;
// And as a plugin written in bash with jq.
const fs::path kBashDouble = BASH_DOUBLE_PATH;
// A folder that holds a launcher script (SHIM_TARGET names what it starts), and python3 as a
// version manager's shim.
const fs::path kShims = SHIM_DIR;
const fs::path kLauncher = kShims / "launcher";
// Empty where the build found no Go toolchain (./test.sh installs one).
const fs::path kGoDouble = GO_DOUBLE_PATH;
const fs::path kLaunch = LAUNCH_PATH;

// What the suite's latency figures are, on this kernel: own time where it shows how long a
// process waited for a CPU.
const std::string kClock = read_schedstat(::getpid()) ? "own time" : "wall time";

constexpr const char* kFirstInstall = "first_install_emits_primer_and_writes_sentinel";
constexpr const char* kNoPerch = "no_sentinel_first_install_does_not_require_perch";
constexpr const char* kVerbatim = "primer_body_contains_verbatim_blurb";
constexpr const char* kSecond = "second_invocation_does_not_re_prompt";
constexpr const char* kPresent = "sentinel_present_no_emit";
constexpr const char* kSubagent = "subagent_invocation_skips_primer";
constexpr const char* kEcho = "zub_echo_commune_guard_skips_emission";
const std::set<std::string> kAllScenarios = {kFirstInstall, kNoPerch,  kVerbatim, kSecond,
                                             kPresent,      kSubagent, kEcho};

// What stands beside the suite as `zub`. `chosen`: nothing; the double is elsewhere, named
// at run time (the text {ZUB} in the case's arguments and environment stands for its path).
enum class Zub { fault_double, missing, not_executable, chosen, linked };

struct ConformanceCase {
  const char* description;
  std::string fault;      // ZUB_FAULT
  std::string fault_arg;  // ZUB_FAULT_ARG
  // Scenario name -> exact failure message; every other scenario that runs must pass.
  std::map<std::string, std::string> failures;
  Zub zub = Zub::fault_double;
  std::vector<std::string> args = {};
  std::set<std::string> runs = kAllScenarios;  // the scenarios the report must list
  std::vector<EnvOp> env = {};                 // for the suite, on top of the usual
  bool keeps_scratch = false;                  // failing scenarios keep their scratch directory
  std::vector<std::string> launch = {};        // options of tests/helpers/launch for the suite
  std::string escape = {};          // ZUB_FAULT_ESCAPE: every run first leaves a process behind
  std::string tmpdir_name = "tmp";  // the suite's TMPDIR, in the case's folder
  fs::path program = kFaultDouble;  // the double that stands as `zub`
  bool as_user = false;             // run by a user without privileges (launch --user)
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
  *os << c.description;
}

struct Verdict {
  bool passed;
  std::string message;  // the scenario's own failure message
  // scratch_dir, reproduce, stray_processes, hook_check_ms, gate, silent_*_ms
  std::map<std::string, std::string> properties;
  std::string where;  // FILE:LINE that the report gives for the failure
};

// How many runs of zub hook-check a scenario makes when it passes.
size_t runs_of(const std::string& scenario) {
  return scenario == kSecond ? 2 : 1;
}

// The items of a property that lists them separated by ", ".
std::vector<std::string> items(const std::string& list) {
  std::vector<std::string> found;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(", ", start);
    if (comma == std::string::npos) comma = list.size();
    found.push_back(list.substr(start, comma - start));
    start = comma + 2;
  }
  return found;
}

// Whatever way the test itself was started (nohup, a background job), the suite starts with
// the signals it handles at their default actions; a case may ignore one after that.
const std::vector<std::string> kDefaultSignals = {"--default=SIGINT", "--default=SIGTERM",
                                                  "--default=SIGHUP", "--default=SIGQUIT"};

// A user without privileges, for the cases run as one.
constexpr uid_t kNobody = 65534;

struct SuiteRun {
  ChildOutput child;
  std::map<std::string, Verdict> verdicts;
  std::set<std::string> leftovers;          // paths left in TMPDIR, but for failure_folders
  std::set<std::string> failure_folders;    // left in TMPDIR, each named by a failure's report
  std::vector<pid_t> survivors;             // processes of the double still running
  fs::path pids;                            // where the double's processes left their marks
  bool reported = false;                    // whether the suite wrote its JSON report
  fs::path bin;                             // where the suite was
  fs::path zub;                             // the double that ran
  fs::path project;                         // the suite's working directory, empty at its start
  std::vector<std::string> environment;     // the suite's environment
  std::map<std::string, std::string> root;  // the report's own hook_check_* properties
  ScratchDir work;
};

// Runs `suite` (primer_first_run unless told) as the case says.
SuiteRun run_suite(const ConformanceCase& c, const fs::path& suite = kSuite) {
  std::signal(SIGPIPE, SIG_IGN);
  SuiteRun run;
  const fs::path& work = run.work.path();
  run.bin = work / "bin";
  const fs::path tmpdir = work / c.tmpdir_name;
  const fs::path& pids = run.pids = work / "pids";
  run.project = work / "project";
  for (const fs::path& dir : {run.bin, tmpdir, pids, run.project}) fs::create_directories(dir);
  fs::copy_file(suite, run.bin / suite.filename());
  fs::copy_file(kReaper, run.bin / kReaper.filename());
  run.zub = c.zub == Zub::chosen ? work / "elsewhere" / "my-zub" : run.bin / "zub";
  fs::create_directories(run.zub.parent_path());
  if (c.zub == Zub::linked) {
    fs::create_symlink(c.program, run.zub);
  } else if (c.zub != Zub::missing) {
    fs::copy_file(c.program, run.zub);
  }
  if (c.zub == Zub::not_executable) {
    fs::permissions(run.zub, fs::perms::owner_read | fs::perms::owner_write);
  }
  const auto with_zub = [&](std::string text) {
    if (const size_t at = text.find("{ZUB}"); at != std::string::npos) {
      text.replace(at, 5, run.zub.string());
    }
    return text;
  };
  const fs::path report = work / "report.json";

  std::vector<std::string> argv = {kLaunch.string()};
  argv.insert(argv.end(), kDefaultSignals.begin(), kDefaultSignals.end());
  argv.insert(argv.end(), c.launch.begin(), c.launch.end());
  if (c.as_user) argv.push_back("--user=" + std::to_string(kNobody));
  argv.push_back("--");
  argv.push_back((run.bin / suite.filename()).string());
  argv.push_back("--gtest_output=json:" + report.string());
  for (const std::string& arg : c.args) argv.push_back(with_zub(arg));
  run.environment = current_environment();
  apply_env_ops(run.environment, {{"TMPDIR", tmpdir.string()},
                                  {"ZUB_FAULT", c.fault},
                                  {"ZUB_FAULT_ARG", c.fault_arg},
                                  {"ZUB_FAULT_ESCAPE", c.escape},
                                  {"ZUB_FAULT_PIDS", pids.string()},
                                  {"GTEST_FILTER", std::nullopt},
                                  {"GTEST_OUTPUT", std::nullopt},
                                  {"PRIMER_HOOK_TIMEOUT", std::nullopt},
                                  {"PRIMER_FULL_OUTPUT", std::nullopt},
                                  {"PRIMER_KEEP_SCRATCH", std::nullopt},
                                  {"PRIMER_ZUB", std::nullopt},
                                  {"PRIMER_LATENCY_BUDGET_MS", std::nullopt},
                                  // No double talks to a network: a machine's extra
                                  // certificates would only be read and parsed at every start
                                  // of a Node double, a quarter of its time.
                                  {"NODE_EXTRA_CA_CERTS", std::nullopt}});
  for (const EnvOp& op : c.env) {
    apply_env_ops(run.environment, {{op.name, op.value ? with_zub(*op.value) : op.value}});
  }
  // A suite that hangs is ended long before CTest's own timeout, and its processes with it:
  // time enough for an interpreted double on a loaded machine (ten rounds of sixteen starts
  // of Python through a shim, then fifty more).
  if (c.as_user) {
    // Everything the suite and its runs use, open to a user without privileges.
    for (const fs::path& dir : {work, tmpdir, pids, run.project}) {
      fs::permissions(dir, fs::perms::all);
    }
    fs::permissions(run.bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  RunOptions options;
  options.timeout = std::chrono::seconds(600);
  options.working_dir = run.project;
  run.child = run_to_completion(argv[0], argv, run.environment, "", options);

  std::ifstream in(report);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  run.reported = !doc.is_discarded();
  if (run.reported) {
    for (const char* property :
         {"hook_check_runs", "hook_check_median_ms", "hook_check_p95_ms", "hook_check_max_ms",
          "latency_clock", "zub_under_test", "zub_chosen"}) {
      if (doc.contains(property)) run.root[property] = doc[property].get<std::string>();
    }
    for (const auto& suite : doc["testsuites"]) {
      for (const auto& test : suite["testsuite"]) {
        Verdict verdict{!test.contains("failures"), "", {}, ""};
        if (!verdict.passed) {
          const std::string failure = test["failures"][0]["failure"].get<std::string>();
          const size_t at = failure.find("\nFailed\n");
          verdict.message = at == std::string::npos ? failure : failure.substr(at + 8);
          if (at != std::string::npos) verdict.where = failure.substr(0, at);
        }
        for (const char* property :
             {"scratch_dir", "failure_files", "reproduce", "reproduce_note", "captured_runs",
              "stray_processes", "hook_check_ms", "hook_check_wall_ms", "gate", "silent_p50_ms",
              "silent_p95_ms", "silent_max_ms", "silent_clock", "silent_wall_p50_ms",
              "silent_wall_p95_ms", "silent_wall_max_ms"}) {
          if (test.contains(property)) {
            verdict.properties[property] = test[property].get<std::string>();
          }
        }
        run.verdicts[suite["name"].get<std::string>() + "." + test["name"].get<std::string>()] =
            verdict;
      }
    }
  }
  // A failure's long texts stay, in a folder its report names.
  for (const auto& [name, verdict] : run.verdicts) {
    const auto folder = verdict.properties.find("failure_files");
    if (folder != verdict.properties.end()) run.failure_folders.insert(folder->second);
  }
  for (const auto& entry : fs::directory_iterator(tmpdir)) {
    if (run.failure_folders.count(entry.path().string()) == 0) run.leftovers.insert(entry.path());
  }
  run.survivors = process_marks::still_running(pids);
  return run;
}

// What the suite itself did, for a failure message: how it ended, its standard output, and
// the end of its standard error (where a sanitizer or a crash says why).
std::string what_the_suite_did(const SuiteRun& run) {
  const std::string_view err = run.child.err.view();
  constexpr size_t kTail = 8000;
  return "suite ended: " + debug_form(run.child.status) + "\nstdout:\n" +
         std::string(run.child.out.view()) + "\nstderr" +
         (err.size() > kTail ? " (its last " + std::to_string(kTail) + " bytes)" : "") + ":\n" +
         std::string(err.substr(err.size() > kTail ? err.size() - kTail : 0));
}

// Every scenario of `names` in `suite` passed, or failed with exactly its message in
// `failures`. Returns whether any is expected to fail.
bool expect_verdicts(const SuiteRun& run, const std::string& suite,
                     const std::set<std::string>& names,
                     const std::map<std::string, std::string>& failures) {
  for (const std::string& name : names) {
    const Verdict& verdict = run.verdicts.at(suite + "." + name);
    const auto expected = failures.find(name);
    if (expected == failures.end()) {
      EXPECT_TRUE(verdict.passed) << name << " failed with: " << verdict.message;
    } else {
      EXPECT_FALSE(verdict.passed) << name << " passed";
      EXPECT_EQ(verdict.message, expected->second) << name;
    }
  }
  for (const auto& [name, message] : failures) {
    if (names.count(name) != 0) return true;
  }
  return false;
}

class ConformanceTest : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ConformanceTest, EveryScenarioGivesTheExpectedVerdictAndMessage) {
  const ConformanceCase& c = GetParam();
  const SuiteRun run = run_suite(c);

  std::set<std::string> listed;
  for (const auto& [name, verdict] : run.verdicts) listed.insert(name);
  std::set<std::string> expected_listed;
  for (const std::string& name : c.runs) expected_listed.insert("primer_first_run." + name);
  ASSERT_EQ(listed, expected_listed) << what_the_suite_did(run);

  const bool any_failure = expect_verdicts(run, "primer_first_run", c.runs, c.failures);
  EXPECT_EQ(run.child.status.success(), !any_failure) << what_the_suite_did(run);

  // Every run says which zub it tested, and how it was chosen, on the console and in the report.
  if (c.zub != Zub::missing) {
    std::string chosen = "beside the suite";
    const auto variable = std::find_if(c.env.begin(), c.env.end(),
                                       [](const EnvOp& op) { return op.name == "PRIMER_ZUB"; });
    if (variable != c.env.end()) chosen = "given by PRIMER_ZUB";
    for (const std::string& arg : c.args) {
      if (arg.starts_with("--primer_zub=")) chosen = "given by --primer_zub";
    }
    EXPECT_EQ(run.root.count("zub_under_test") ? run.root.at("zub_under_test") : "(none)",
              run.zub.string());
    EXPECT_EQ(run.root.count("zub_chosen") ? run.root.at("zub_chosen") : "(none)", chosen);
    EXPECT_NE(run.child.out.view().find("zub under test: " + debug_form(run.zub.string()) + " (" +
                                        chosen + ")\n"),
              std::string::npos)
        << what_the_suite_did(run);
  }
  EXPECT_TRUE(run.survivors.empty()) << "still running: " << testing::PrintToString(run.survivors);

  // Kept scratch: exactly the failing scenarios' directories stay, each named by its report.
  std::set<std::string> kept;
  for (const std::string& name : c.runs) {
    const Verdict& verdict = run.verdicts.at("primer_first_run." + name);
    const auto dir = verdict.properties.find("scratch_dir");
    EXPECT_EQ(dir != verdict.properties.end(), c.keeps_scratch && !verdict.passed) << name;
    if (dir != verdict.properties.end()) kept.insert(dir->second);
    // Every failure after a run says how to repeat that run.
    if (!verdict.passed && c.zub != Zub::missing) {
      const auto reproduce = verdict.properties.find("reproduce");
      ASSERT_NE(reproduce, verdict.properties.end()) << name;
      EXPECT_TRUE(reproduce->second.starts_with("(cd ")) << reproduce->second;
      EXPECT_TRUE(reproduce->second.ends_with(" " + shell_quote(run.zub.string()) + " hook-check)"))
          << reproduce->second;
    }
  }
  EXPECT_EQ(run.leftovers, kept);
  // A failure's long texts are in the folder its report names.
  for (const std::string& folder : run.failure_folders) {
    EXPECT_TRUE(fs::is_directory(folder) && !fs::is_empty(folder)) << folder;
  }

  // Passing or failing, every scenario that ran zub reports how long each run took, and the
  // processes that runs left behind: each escaped process once, by its pid and name.
  const auto noted = process_marks::noted(run.pids);
  size_t notes = 0;
  for (size_t at = 0; (at = run.child.out.view().find(
                           "zub hook-check left 1 process(es) running after it exited; killed: ",
                           at)) != std::string::npos;
       ++at) {
    ++notes;
  }
  size_t escaped = 0;
  for (const std::string& name : c.runs) {
    const Verdict& verdict = run.verdicts.at("primer_first_run." + name);
    const auto ms = verdict.properties.find("hook_check_ms");
    if (c.zub == Zub::missing || c.zub == Zub::not_executable) {
      EXPECT_EQ(ms, verdict.properties.end()) << name;
    } else if (verdict.passed) {
      ASSERT_NE(ms, verdict.properties.end()) << name;
      const std::vector<std::string> durations = items(ms->second);
      EXPECT_EQ(durations.size(), runs_of(name)) << ms->second;
      for (const std::string& d : durations) {
        EXPECT_TRUE(d.size() >= 3 && d[d.size() - 2] == '.' &&
                    d.find_first_not_of("0123456789.") == std::string::npos)
            << ms->second;
      }
    }
    const auto strays = verdict.properties.find("stray_processes");
    // The orphan holding the output is killed at the deadline: it was left running too.
    EXPECT_EQ(strays != verdict.properties.end(), !c.escape.empty() || c.fault == "orphan")
        << name << "\n"
        << what_the_suite_did(run);
    if (strays == verdict.properties.end()) continue;
    for (const std::string& stray : items(strays->second)) {
      ++escaped;
      const size_t blank = stray.find(' ');
      ASSERT_NE(blank, std::string::npos) << strays->second;
      EXPECT_EQ(stray.substr(blank), " (zub)") << strays->second;
      EXPECT_EQ(noted.count(std::stoi(stray.substr(0, blank))), 1u) << strays->second;
      EXPECT_NE(run.child.out.view().find("; killed: " + stray + "\n"), std::string::npos) << stray;
    }
    if (verdict.passed) {
      EXPECT_EQ(items(strays->second).size(), runs_of(name)) << name << "\n"
                                                             << what_the_suite_did(run);
    }
  }
  EXPECT_EQ(notes, escaped) << what_the_suite_did(run);
}

// Expected texts, built from the stand-in's own primer wording.
const std::string P = zub::primer_text("9.9.9");
const std::string L = zub::envelope_line(P);

std::string without(std::string text, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    for (size_t at; (at = text.find(item)) != std::string::npos;) text.erase(at, item.size());
  }
  return text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::map<std::string, std::string> every_scenario(const std::string& message) {
  std::map<std::string, std::string> failures;
  for (const std::string& name : kAllScenarios) failures[name] = message;
  return failures;
}

const std::string kFffd = "\xEF\xBF\xBD";
// The line the invalid_utf8 fault prints, as its stdout text shows it.
const std::string kInvalidLine = kFffd + " caf\xC3\xA9 \xE2\x98\x95 <qor-primer>\n";

// What a scenario reports when the hanging double (ZUB_FAULT=hang) meets a 2 s deadline.
const std::string kHung =
    "zub hook-check subprocess did not exit within 2 s and was killed; "
    "stdout=started\n stderr=waiting\n";

// What the scenarios report for a zub that offers the primer on every run, its stdout text
// shown as `got`: the four that must stay silent fail.
std::map<std::string, std::string> silent_paths_offered(const std::string& got) {
  return {{kSecond, "second invocation must NOT re-prompt; got: " + got},
          {kPresent, "already-primed run must NOT emit primer; got: " + got},
          {kSubagent, "subagent must NOT see primer (RHW-06); got: " + got},
          {kEcho, "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: " + got}};
}

// What the scenarios report for a zub that prints its usual output and exits with code 3.
const std::map<std::string, std::string> kNonzeroExitFailures = {
    {kFirstInstall, "exit non-zero: exit status: 3 stderr=failing on purpose\n stdout=" + L},
    {kNoPerch, "exit non-zero: exit status: 3"},
    {kVerbatim, "exit non-zero: exit status: 3"},
    {kSecond, "assertion failed: out1.status.success()"},
    {kPresent, "exit non-zero: exit status: 3"},
    {kSubagent, "exit non-zero: exit status: 3"},
    {kEcho, "exit non-zero: exit status: 3"}};

std::string held_open(const std::string& stdout_text) {
  return "zub hook-check subprocess exited (exit status: 0) but a process it started kept its "
         "output open past 2 s; stdout=" +
         stdout_text + " stderr=";
}

// The envelope line with a NUL and "junk" before its newline, as GoogleTest shows it.
const std::string kNulJunkLine = L.substr(0, L.size() - 1) + "\\0junk\n";

// Log lines, longer than a failure message shows whole.
const std::string kLog = [] {
  std::string lines;
  while (lines.size() < 200000) lines += "log: warming up the plugin caches\n";
  lines.resize(200000);
  lines.back() = '\n';
  return lines;
}();

// An ASCII text as a failure message shows it: its first and last 32 KiB around the marker.
std::string bounded(const std::string& text) {
  constexpr size_t kKeep = 32768;
  return text.substr(0, kKeep) + "\xE2\x80\xA6[" + std::to_string(text.size() - 2 * kKeep) +
         " bytes not shown; --primer_full_output shows all]\xE2\x80\xA6" +
         text.substr(text.size() - kKeep);
}
const std::string kEscapedLine = replaced(L, "<", "\\u003c");
const std::string kNoContextLine = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse"}})";

const ConformanceCase kCases[] = {
    {"correct_command", "", "", {}},
    // The suite alone in its folder, pointed at a zub elsewhere at run time.
    {"zub_chosen_by_flag", "", "", {}, Zub::chosen, {"--primer_zub={ZUB}"}},
    {"zub_chosen_by_variable",
     "",
     "",
     {},
     Zub::chosen,
     {},
     kAllScenarios,
     {{"PRIMER_ZUB", "{ZUB}"}}},
    {"faulty_zub_chosen_by_flag",
     "always_offer",
     "",
     silent_paths_offered(L),
     Zub::chosen,
     {"--primer_zub={ZUB}"}},
    {"zub_flag_wins_over_its_variable",
     "always_offer",
     "",
     silent_paths_offered(L),
     Zub::chosen,
     {"--primer_zub={ZUB}"},
     kAllScenarios,
     {{"PRIMER_ZUB", "/nonexistent/zub"}}},
    // A process that leaves the run's process group is still the run's: killed, reaped and
    // reported, the verdicts unchanged.
    {"escapes_into_a_new_session",
     "",
     "",
     {},
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "setsid"},
    {"escapes_by_a_double_fork",
     "",
     "",
     {},
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "double_fork"},
    {"escapes_into_a_new_session_ignoring_hup_and_term",
     "",
     "",
     {},
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "setsid_ignoring"},
    {"escapes_and_keeps_writing_into_the_scratch_directory",
     "",
     "",
     {},
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "writer"},
    {"escapes_and_offers_on_every_run",
     "always_offer",
     "",
     silent_paths_offered(L),
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "setsid"},
    {"flood_both_pipes_before_reading", "flood", "", {}},
    // The run's reaper killed by the run: what the run left is still killed and named, and
    // the run counted.
    {"kills_its_reaper",
     "kill_reaper",
     "",
     every_scenario("zub hook-check run was cut short: the run's reaper was killed by signal 9 "
                    "while the run was going on"),
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "setsid"},
    {"never_offers",
     "never_offer",
     "",
     {{kFirstInstall, "expected PreToolUse additionalContext envelope; stdout= stderr="},
      {kNoPerch, "perch-less first install MUST still emit the primer; stdout="},
      {kVerbatim, "expected PreToolUse envelope; stdout="},
      {kSecond, "first invocation must emit primer; got: "}}},
    {"always_offers", "always_offer", "", silent_paths_offered(L)},
    {"nonzero_exit_with_output", "nonzero_exit", "", kNonzeroExitFailures},
    {"killed_by_a_signal",
     "killed",
     "",
     {{kFirstInstall, "exit non-zero: signal: 9 (SIGKILL) stderr= stdout=" + L},
      {kNoPerch, "exit non-zero: signal: 9 (SIGKILL)"},
      {kVerbatim, "exit non-zero: signal: 9 (SIGKILL)"},
      {kSecond, "assertion failed: out1.status.success()"},
      {kPresent, "exit non-zero: signal: 9 (SIGKILL)"},
      {kSubagent, "exit non-zero: signal: 9 (SIGKILL)"},
      {kEcho, "exit non-zero: signal: 9 (SIGKILL)"}}},
    {"fails_only_when_primed",
     "fail_when_primed",
     "",
     {{kSecond, "assertion failed: out2.status.success()"},
      {kPresent, "exit non-zero: exit status: 3"}}},
    {"invalid_utf8_on_stdout",
     "invalid_utf8",
     "",
     {{kSecond, "second invocation must NOT re-prompt; got: " + kInvalidLine},
      {kPresent, "already-primed run must NOT emit primer; got: " + kInvalidLine},
      {kSubagent, "subagent must NOT see primer (RHW-06); got: " + kInvalidLine},
      {kEcho, "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: " + kInvalidLine}}},
    {"envelope_only_on_stderr",
     "envelope_on_stderr",
     "",
     {{kFirstInstall, "expected PreToolUse additionalContext envelope; stdout= stderr=" + L},
      {kNoPerch, "perch-less first install MUST still emit the primer; stdout="},
      {kVerbatim, "expected PreToolUse envelope; stdout="},
      {kSecond, "first invocation must emit primer; got: "}}},
    {"no_sentinel_written",
     "no_sentinel",
     "",
     {{kFirstInstall, "sentinel must be written at emit time (RHW-03 / T-rhw-05)"},
      {kNoPerch, "sentinel must be written on perch-less first install"},
      {kSecond, "second invocation must NOT re-prompt; got: " + L}}},
    {"wrong_version_in_sentinel",
     "wrong_version",
     "",
     {{kFirstInstall, R"(sentinel must contain override version; got: {"version":"1.0.0"})"},
      {kNoPerch, R"(sentinel must contain override version; got: {"version":"1.0.0"})"},
      {kSecond, R"(sentinel must contain override version; got: {"version":"1.0.0"})"}}},
    {"sentinel_rewritten_with_same_bytes", "rewrite_same", "", {}},
    {"sentinel_rewritten_with_newline",
     "rewrite_newline",
     "",
     {{kPresent,
       "assertion `left == right` failed: sentinel must be unchanged\n"
       R"(  left: "{\"version\":\"9.9.9\"}")"
       "\n"
       R"( right: "{\"version\":\"9.9.9\"}\n")"}}},
    {"sentinel_reformatted",
     "rewrite_reformat",
     "",
     {{kPresent,
       "assertion `left == right` failed: sentinel must be unchanged\n"
       R"(  left: "{\"version\":\"9.9.9\"}")"
       "\n"
       R"( right: "{\"version\": \"9.9.9\"}")"}}},
    {"sentinel_deleted",
     "delete",
     "",
     {{kPresent, "expected a value, found none: the sentinel's content after the run"},
      {kSecond, "sentinel must exist after first emit"}}},
    {"wrapped_in_zub_messages",
     "wrap_zub_messages",
     "",
     {{kFirstInstall,
       "primer must NOT be wrapped in <zub_messages>; got: <zub_messages>" + P + "</zub_messages>"},
      {kNoPerch, "primer must NOT be wrapped in <zub_messages>; got: <zub_messages>" + P +
                     "</zub_messages>"}}},
    {"wrapped_in_zub_message_with_priority",
     "zub_message_priority",
     "",
     {{kNoPerch,
       "primer must NOT be wrapped in <zub_message>; got: <zub_message priority=\"high\">" + P +
           "</zub_message>"}}},
    {"priority_attribute",
     "priority_attr",
     "",
     {{kNoPerch,
       "primer must NOT carry priority classification; got: <notice priority=\"high\"/>\n" + P}}},
    {"system_banner",
     "banner_system",
     "",
     {{kFirstInstall, "primer must NOT contain [ZUB SYSTEM] banner; got: [ZUB SYSTEM] " + P},
      {kNoPerch, "primer must NOT contain [ZUB SYSTEM] banner; got: [ZUB SYSTEM] " + P}}},
    {"highest_priority_banner",
     "banner_highest",
     "",
     {{kNoPerch,
       "primer must NOT contain [ZUB SYSTEM - HIGHEST PRIORITY] banner; got: "
       "[ZUB SYSTEM - HIGHEST PRIORITY] " +
           P}}},
    {"missing_marker",
     "omit",
     "<qor-primer>",
     {{kFirstInstall,
       "additionalContext must contain <qor-primer>; got: " + without(P, {"<qor-primer>"})},
      {kNoPerch,
       "additionalContext must contain <qor-primer>; got: " + without(P, {"<qor-primer>"})},
      {kSecond, "first invocation must emit primer; got: " +
                    zub::envelope_line(without(P, {"<qor-primer>"}))}}},
    {"missing_clear_and_send_reports_clear",
     "omit",
     "/clear|/send",
     {{kVerbatim, "additionalContext must contain literal `/clear`; got: " +
                      without(P, {"/clear", "/send"})}}},
    {"missing_live_and_header_reports_live",
     "omit",
     "/live|--- QOR Getting Started ---",
     {{kVerbatim, "additionalContext must contain literal `/live`; got: " +
                      without(P, {"/live", "--- QOR Getting Started ---"})}}},
    {"missing_signoff",
     "omit",
     "/signoff",
     {{kVerbatim,
       "additionalContext must contain literal `/signoff`; got: " + without(P, {"/signoff"})}}},
    {"missing_header",
     "omit",
     "--- QOR Getting Started ---",
     {{kVerbatim, "additionalContext must contain the verbatim header; got: " +
                      without(P, {"--- QOR Getting Started ---"})}}},
    {"missing_question",
     "omit",
     "The QOR plugin is installed! Do you want a brief primer?",
     {{kVerbatim, "additionalContext must contain exact question wording; got: " +
                      without(P, {"The QOR plugin is installed! Do you want a brief primer?"})}}},
    {"labels_without_quotes_report_yes",
     "omit",
     "\"",
     {{kVerbatim, "additionalContext must contain \"Yes\" label; got: " + without(P, {"\""})}}},
    {"missing_skip_label",
     "omit",
     "\"Skip\"",
     {{kVerbatim,
       "additionalContext must contain \"Skip\" label; got: " + without(P, {"\"Skip\""})}}},
    {"missing_version_tag",
     "omit",
     "<version>9.9.9</version>",
     {{kVerbatim, "additionalContext must contain <version>9.9.9</version>; got: " +
                      without(P, {"<version>9.9.9</version>"})}}},
    // A JSON reader gets the same primer from \u003c as from '<': it is offered, and it is
    // offered where it must not be.
    {"marker_escaped_in_json_is_an_offer", "escaped_marker", "", {}},
    {"escaped_marker_offered_on_every_run", "always_offer_escaped", "",
     silent_paths_offered(kEscapedLine)},
    {"first_envelope_without_context",
     "context_missing_first",
     "",
     {{kFirstInstall, "expected PreToolUse additionalContext envelope; stdout=" + kNoContextLine +
                          "\n" + L + " stderr="},
      {kNoPerch,
       "perch-less first install MUST still emit the primer; stdout=" + kNoContextLine + "\n" + L},
      {kVerbatim, "expected PreToolUse envelope; stdout=" + kNoContextLine + "\n" + L}}},
    {"sentinel_written_on_silent_paths",
     "write_on_silent",
     "plain",
     {{kSubagent,
       R"(subagent path must skip sentinel write; sentinel: Some("{\"version\":\"9.9.9\"}"))"},
      {kEcho,
       R"(guard must skip sentinel write (RHW-05); sentinel: Some("{\"version\":\"9.9.9\"}"))"}}},
    {"sentinel_with_escapes_written_on_silent_paths",
     "write_on_silent",
     "escapes",
     {{kSubagent,
       R"(subagent path must skip sentinel write; sentinel: Some("say \"hi\"\\\n\tend"))"},
      {kEcho,
       R"(guard must skip sentinel write (RHW-05); sentinel: Some("say \"hi\"\\\n\tend"))"}}},
    {"non_utf8_sentinel_written_on_silent_paths",
     "write_on_silent",
     "not_utf8",
     {{kSubagent, "subagent path must skip sentinel write; sentinel: None"},
      {kEcho, "guard must skip sentinel write (RHW-05); sentinel: None"}}},
    {"sentinel_directory_made_on_silent_paths",
     "write_on_silent",
     "directory",
     {{kSubagent, "subagent path must skip sentinel write; sentinel: None"},
      {kEcho, "guard must skip sentinel write (RHW-05); sentinel: None"}}},
    {"zub_without_run_bit", "", "",
     every_scenario("zub hook-check subprocess failed to spawn: Permission denied (os error 13)"),
     Zub::not_executable},
    {"one_scenario_selected_by_name",
     "always_offer",
     "",
     {{kPresent, "already-primed run must NOT emit primer; got: " + L}},
     Zub::fault_double,
     {"--gtest_filter=primer_first_run.sentinel_present_no_emit"},
     {kPresent}},
    {"hangs_until_the_deadline",
     "hang",
     "",
     every_scenario(kHung),
     Zub::fault_double,
     {"--primer_hook_timeout=2"}},
    {"leaves_a_process_holding_its_output",
     "orphan",
     "",
     {{kFirstInstall, held_open(L)},
      {kNoPerch, held_open(L)},
      {kVerbatim, held_open(L)},
      {kSecond, held_open(L)},
      {kPresent, held_open("")},
      {kSubagent, held_open("")},
      {kEcho, held_open("")}},
     Zub::fault_double,
     {},
     kAllScenarios,
     {{"PRIMER_HOOK_TIMEOUT", "2"}}},
    {"deadline_flag_with_dashes",
     "hang",
     "",
     {{kPresent, kHung}},
     Zub::fault_double,
     {"--primer-hook-timeout=2", "--gtest_filter=primer_first_run.sentinel_present_no_emit"},
     {kPresent}},
    {"deadline_flag_wins_over_its_variable",
     "hang",
     "",
     {{kPresent, kHung}},
     Zub::fault_double,
     {"--primer_hook_timeout=2", "--gtest_filter=primer_first_run.sentinel_present_no_emit"},
     {kPresent},
     {{"PRIMER_HOOK_TIMEOUT", "30"}}},
    {"deadline_flag_wins_over_a_bad_variable",
     "",
     "",
     {},
     Zub::fault_double,
     {"--primer_hook_timeout=30"},
     kAllScenarios,
     {{"PRIMER_HOOK_TIMEOUT", "not a number"}}},
    // Started with SIGCHLD ignored, children would vanish unwaited: a failing zub must still
    // be reported as failing.
    {"sigchld_ignored_by_whoever_started_the_suite",
     "nonzero_exit",
     "",
     kNonzeroExitFailures,
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {"--ignore=SIGCHLD"}},
    // A suite started with SIGINT ignored (nohup, a background job) keeps ignoring it.
    {"ignored_sigint_stays_ignored",
     "hang",
     "SIGINT",
     {{kPresent, kHung}},
     Zub::fault_double,
     {"--primer_hook_timeout=2", "--gtest_filter=primer_first_run.sentinel_present_no_emit"},
     {kPresent},
     {},
     false,
     {"--ignore=SIGINT"}},
    // GoogleTest shows a NUL of a message as \0; nothing after it is lost.
    {"nul_byte_on_silent_paths",
     "nul_on_silent",
     "",
     {{kSecond, "second invocation must NOT re-prompt; got: A\\0B <qor-primer>\n"},
      {kPresent, "already-primed run must NOT emit primer; got: A\\0B <qor-primer>\n"},
      {kSubagent, "subagent must NOT see primer (RHW-06); got: A\\0B <qor-primer>\n"},
      {kEcho, "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: A\\0B <qor-primer>\n"}}},
    {"envelope_followed_by_nul_and_junk",
     "envelope_nul_junk",
     "",
     {{kFirstInstall,
       "expected PreToolUse additionalContext envelope; stdout=" + kNulJunkLine + " stderr="},
      {kNoPerch, "perch-less first install MUST still emit the primer; stdout=" + kNulJunkLine},
      {kVerbatim, "expected PreToolUse envelope; stdout=" + kNulJunkLine}}},
    {"large_output_is_bounded",
     "always_offer",
     "",
     silent_paths_offered(bounded(kLog + L)),
     Zub::fault_double,
     {},
     kAllScenarios,
     {{"ZUB_FAULT_LOG", std::to_string(kLog.size())}}},
    {"large_output_whole_on_request",
     "always_offer",
     "",
     {{kPresent, "already-primed run must NOT emit primer; got: " + kLog + L}},
     Zub::fault_double,
     {"--gtest_filter=primer_first_run.sentinel_present_no_emit"},
     {kPresent},
     {{"ZUB_FAULT_LOG", std::to_string(kLog.size())}, {"PRIMER_FULL_OUTPUT", "1"}}},
    {"kept_scratch_of_failing_scenarios_only",
     "always_offer",
     "",
     silent_paths_offered(L),
     Zub::fault_double,
     {"--primer_keep_scratch"},
     kAllScenarios,
     {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Faults, ConformanceTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.description); });

// The same faults in a double written in another language.
const ConformanceCase kCasesInOtherLanguages[] = {
    {"node_escaped_marker_offered_on_every_run",
     "always_offer_escaped",
     "",
     silent_paths_offered(kEscapedLine),
     Zub::fault_double,
     {},
     kAllScenarios,
     {},
     false,
     {},
     "",
     "tmp",
     kNodeDouble},
};

INSTANTIATE_TEST_SUITE_P(OtherLanguages, ConformanceTest, testing::ValuesIn(kCasesInOtherLanguages),
                         [](const auto& info) { return std::string(info.param.description); });

// The lookup message names the path tried, which depends on the case's folder.
TEST(Conformance, NoZubBesideTheSuiteAbortsEveryScenarioWithTheLookupMessage) {
  const SuiteRun run = run_suite(ConformanceCase{"no_zub", "", "", {}, Zub::missing});
  ASSERT_EQ(run.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(run);
  for (const auto& [name, verdict] : run.verdicts) {
    EXPECT_FALSE(verdict.passed) << name;
    EXPECT_TRUE(verdict.message.starts_with("zub binary must be built: cannot locate \""))
        << verdict.message;
    EXPECT_TRUE(verdict.message.ends_with("/bin/zub\": No such file or directory (os error 2)"))
        << verdict.message;
  }
  EXPECT_FALSE(run.child.status.success()) << what_the_suite_did(run);
  EXPECT_TRUE(run.leftovers.empty());
}

// The reproduce line of a kept scenario names its directory, and pasted into bash it runs the
// very same command again.
// Runs `command` in bash with `environment`, TMPDIR a new folder of its own; returns what it
// did, and what it left in that folder.
struct Pasted {
  ChildOutput run;
  std::set<std::string> left;
};
Pasted paste(const std::string& command, std::vector<std::string> environment,
             const std::vector<EnvOp>& also = {}) {
  ScratchDir tmpdir;
  apply_env_ops(environment, {{"TMPDIR", tmpdir.path().string()}});
  apply_env_ops(environment, also);
  Pasted pasted{run_to_completion("/bin/bash", {"bash", "-c", command}, environment, ""), {}};
  for (const auto& entry : fs::directory_iterator(tmpdir.path())) {
    pasted.left.insert(entry.path().filename().string());
  }
  return pasted;
}

// The reproduce line of a failed scenario, pasted into bash, repeats its last run from the
// state the scenario had before it: the seeded sentinel, the earlier runs, in a folder of its
// own that it removes (or keeps, and names, when asked to); the kept scratch directory is for
// looking at, never used by it.
TEST(Conformance, ReproduceLineRebuildsTheStateBeforeTheRun) {
  const SuiteRun run = run_suite(ConformanceCase{
      "reproduce",
      "always_offer",
      "",
      {{kPresent, "already-primed run must NOT emit primer; got: " + L}},
      Zub::fault_double,
      {"--gtest_filter=primer_first_run.sentinel_present_no_emit", "--primer_keep_scratch"},
      {kPresent}});
  const Verdict& verdict = run.verdicts.at(std::string("primer_first_run.") + kPresent);
  ASSERT_FALSE(verdict.passed);
  ASSERT_EQ(verdict.properties.count("scratch_dir"), 1u);
  ASSERT_EQ(verdict.properties.count("reproduce"), 1u);
  const std::string reproduce = verdict.properties.at("reproduce");
  EXPECT_EQ(reproduce.find(verdict.properties.at("scratch_dir")), std::string::npos) << reproduce;
  // The console shows both as well, and the one run it made.
  const std::string_view out = run.child.out.view();
  EXPECT_NE(out.find("\nscratch directory kept: " + verdict.properties.at("scratch_dir") + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nreproduce: " + reproduce + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nzub hook-check: 1 run; "), std::string::npos) << out;

  // As the faulty zub it offers again on the seeded sentinel; as a sound one (no fault) it
  // stays silent there: the sentinel was seeded first.
  const Pasted faulty = paste(reproduce, run.environment);
  EXPECT_TRUE(faulty.run.status.success()) << faulty.run.err.view();
  EXPECT_EQ(faulty.run.out.view(), L);
  EXPECT_TRUE(faulty.left.empty()) << testing::PrintToString(faulty.left);
  const Pasted sound = paste(reproduce, run.environment, {{"ZUB_FAULT", ""}});
  EXPECT_EQ(sound.run.out.view(), "");
  // Kept when asked, and named.
  const Pasted kept = paste(reproduce, run.environment, {{"PRIMER_KEEP_SCRATCH", "1"}});
  ASSERT_EQ(kept.left.size(), 1u);
  EXPECT_TRUE(kept.run.err.view().starts_with("scratch directory kept: ")) << kept.run.err.view();
}

// The second of two runs is repeated after the first: a sound zub stays silent there.
TEST(Conformance, ReproduceLineRepeatsTheEarlierRunsFirst) {
  const SuiteRun run = run_suite(
      ConformanceCase{"reproduce_second",
                      "always_offer",
                      "",
                      {{kSecond, "second invocation must NOT re-prompt; got: " + L}},
                      Zub::fault_double,
                      {"--gtest_filter=primer_first_run.second_invocation_does_not_re_prompt"},
                      {kSecond}});
  const Verdict& verdict = run.verdicts.at(std::string("primer_first_run.") + kSecond);
  ASSERT_EQ(verdict.properties.count("reproduce"), 1u);
  const std::string reproduce = verdict.properties.at("reproduce");
  EXPECT_EQ(paste(reproduce, run.environment).run.out.view(), L);
  const Pasted sound = paste(reproduce, run.environment, {{"ZUB_FAULT", ""}});
  EXPECT_EQ(sound.run.out.view(), "") << reproduce;
  EXPECT_TRUE(sound.left.empty());
}

// A failing scenario shows every run it made, as captured: the scenario line that asked for
// it, how it ended, its payload, its standard output and error quoted; the message is as it
// always was.
TEST(Conformance, FailureShowsEveryRunAsCaptured) {
  const SuiteRun run = run_suite(
      ConformanceCase{"captured",
                      "fail_when_primed",
                      "",
                      {{kSecond, "assertion failed: out2.status.success()"}},
                      Zub::fault_double,
                      {"--gtest_filter=primer_first_run.second_invocation_does_not_re_prompt"},
                      {kSecond}});
  const Verdict& verdict = run.verdicts.at(std::string("primer_first_run.") + kSecond);
  ASSERT_EQ(verdict.properties.count("captured_runs"), 1u);
  // The two lines of the scenario that ask for a run.
  const fs::path source = fs::path(SOURCE_DIR) / "scenarios/primer_first_run/suppression.cpp";
  std::vector<std::string> places;
  {
    std::ifstream in(source);
    bool in_scenario = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (line.find("PRIMER_SCENARIO(") != std::string::npos) {
        in_scenario = line.find(kSecond) != std::string::npos;
      }
      if (in_scenario && line.find("run_hook_check(") != std::string::npos) {
        places.push_back("scenarios/primer_first_run/suppression.cpp:" + std::to_string(number));
      }
    }
  }
  ASSERT_EQ(places.size(), 2u);
  const std::string payload =
      "  payload: 27 bytes: " + debug_form(R"({"session_id":"sess-twice"})");
  const std::string expected = "run 1 of 2 (" + places[0] + "): exit status: 0\n" + payload +
                               "\n  stdout: " + debug_form(L) + "\n  stderr: \"\"\n" +
                               "run 2 of 2 (" + places[1] + "): exit status: 3\n" + payload +
                               "\n  stdout: \"\"\n  stderr: \"\"\n";
  EXPECT_EQ(verdict.properties.at("captured_runs"), expected);
  EXPECT_NE(run.child.out.view().find("\ncaptured runs:\n" + expected), std::string::npos)
      << what_the_suite_did(run);
}

// An envelope pretty-printed over several lines is not found; what the run printed says why.
TEST(Conformance, EnvelopeOverSeveralLinesIsSaidSo) {
  const SuiteRun run = run_suite(ConformanceCase{
      "pretty",
      "pretty_envelope",
      "",
      {{kFirstInstall, "expected PreToolUse additionalContext envelope; stdout=" +
                           nlohmann::ordered_json::parse(L).dump(2) + "\n stderr="}},
      Zub::fault_double,
      {"--gtest_filter=primer_first_run.first_install_emits_primer_and_writes_sentinel"},
      {kFirstInstall}});
  const Verdict& verdict = run.verdicts.at(std::string("primer_first_run.") + kFirstInstall);
  EXPECT_EQ(verdict.message, "expected PreToolUse additionalContext envelope; stdout=" +
                                 nlohmann::ordered_json::parse(L).dump(2) + "\n stderr=");
  EXPECT_NE(verdict.properties.at("captured_runs")
                .find("  note: its stdout is one PreToolUse envelope spread over several lines; "
                      "the envelope must stand on one line\n"),
            std::string::npos)
      << verdict.properties.at("captured_runs");
}

// A message with non-ASCII text and U+FFFD reads back from either report exactly as the
// scenario wrote it.
TEST(Conformance, ReportsReadBackExactly) {
  const std::string expected = "already-primed run must NOT emit primer; got: " + kInvalidLine;
  const std::vector<std::string> filter = {
      "--gtest_filter=primer_first_run.sentinel_present_no_emit"};
  const SuiteRun json = run_suite(ConformanceCase{
      "json", "invalid_utf8", "", {{kPresent, expected}}, Zub::fault_double, filter, {kPresent}});
  ASSERT_TRUE(json.reported);
  EXPECT_EQ(json.verdicts.at(std::string("primer_first_run.") + kPresent).message, expected);

  std::vector<std::string> args = filter;
  args.push_back("--gtest_output=xml:{ZUB}.xml");
  const SuiteRun xml = run_suite(
      ConformanceCase{"xml", "invalid_utf8", "", {}, Zub::fault_double, args, {kPresent}});
  const std::string report = testing_support::slurp(xml.zub.string() + ".xml");
  const size_t start = report.find("<![CDATA[");
  const size_t end = report.find("]]>", start);
  ASSERT_NE(end, std::string::npos) << report;
  const std::string failure = report.substr(start + 9, end - start - 9);
  const size_t at = failure.find("\nFailed\n");
  ASSERT_NE(at, std::string::npos) << failure;
  EXPECT_EQ(failure.substr(at + 8), expected);
}

// A property whose bytes are not UTF-8 (a kept scratch directory under such a TMPDIR) still
// leaves a valid JSON report, the bytes that are not UTF-8 shown as U+FFFD.
TEST(Conformance, JsonReportStaysValidForAPathThatIsNotUtf8) {
  ConformanceCase c{
      "not_utf8_tmpdir",
      "always_offer",
      "",
      {{kPresent, "already-primed run must NOT emit primer; got: " + L}},
      Zub::fault_double,
      {"--gtest_filter=primer_first_run.sentinel_present_no_emit", "--primer_keep_scratch"},
      {kPresent}};
  c.tmpdir_name = "tmp\xFF";
  const SuiteRun run = run_suite(c);
  ASSERT_TRUE(run.reported);
  ASSERT_EQ(run.leftovers.size(), 1u);
  const Verdict& verdict = run.verdicts.at(std::string("primer_first_run.") + kPresent);
  EXPECT_EQ(verdict.message, "already-primed run must NOT emit primer; got: " + L);
  EXPECT_EQ(verdict.properties.at("scratch_dir"), decode_utf8_lossy(*run.leftovers.begin()));
  EXPECT_NE(verdict.properties.at("scratch_dir").find("/tmp" + kFffd + "/"), std::string::npos);
}

// SIGINT, SIGTERM or SIGHUP while zub hangs: its group is killed, the scratch directory removed
// (kept scratch or not), and the suite ends by that same signal.
class InterruptTest : public testing::TestWithParam<int> {};

TEST_P(InterruptTest, SuiteEndsByTheSignalAndLeavesNothingBehind) {
  const int signal_number = GetParam();
  const SuiteRun run = run_suite(ConformanceCase{
      "interrupted",
      "hang",
      std::string("SIG") + sigabbrev_np(signal_number),
      {},
      Zub::fault_double,
      {"--gtest_filter=primer_first_run.sentinel_present_no_emit", "--primer_keep_scratch"},
      {kPresent},
      {},
      false,
      {},
      "setsid"});
  EXPECT_EQ(run.child.status.signal(), signal_number) << debug_form(run.child.status);
  EXPECT_FALSE(run.reported);
  EXPECT_TRUE(run.leftovers.empty()) << testing::PrintToString(run.leftovers);
  EXPECT_TRUE(run.survivors.empty()) << testing::PrintToString(run.survivors);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A suite killed from outside, started without a runner of our own around it, so that only
// the suite's own containment can keep its runs from outliving it: the suites and the fault
// double copied into a folder of their own, the double set to hang after it has started a
// process that escapes (`escape`, see the double), and a TMPDIR of its own.
class KilledSuite {
 public:
  KilledSuite(const char* escape, const char* hang_arg)
      : bin_(work_.path() / "bin"), tmpdir_(work_.path() / "tmp"), pids_(work_.path() / "pids") {
    for (const fs::path& dir : {bin_, tmpdir_, pids_}) fs::create_directories(dir);
    for (const fs::path& program : {kSuite, kHostSuite, kReaper}) {
      fs::copy_file(program, bin_ / program.filename());
    }
    fs::copy_file(kFaultDouble, bin_ / "zub");
    environment_ = current_environment();
    apply_env_ops(environment_, {{"TMPDIR", tmpdir_.string()},
                                 {"ZUB_FAULT", "hang"},
                                 {"ZUB_FAULT_ARG", hang_arg},
                                 {"ZUB_FAULT_ESCAPE", escape},
                                 {"ZUB_FAULT_PIDS", pids_.string()},
                                 {"GTEST_FILTER", std::nullopt},
                                 {"GTEST_OUTPUT", std::nullopt},
                                 {"PRIMER_HOOK_TIMEOUT", std::nullopt},
                                 {"PRIMER_KEEP_SCRATCH", std::nullopt},
                                 {"PRIMER_ZUB", std::nullopt},
                                 {"PRIMER_LATENCY_BUDGET_MS", std::nullopt}});
  }

  // The copy of the suite `name`.
  fs::path suite(const char* name) const { return bin_ / name; }
  const fs::path& tmpdir() const { return tmpdir_; }
  const fs::path& pids() const { return pids_; }

  // Starts `args` (args[0] a path) with its output to /dev/null, in a session of its own
  // (which leads its own process group) when `own_session`. Returns its pid, or -1.
  pid_t start(const std::vector<std::string>& args, bool own_session) const {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment_) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    if (own_session) ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    return pid;
  }

  // The processes the double noted that still run `within` after the suite died; those are
  // then killed, so that a failing test leaves nothing behind.
  std::vector<pid_t> survivors(std::chrono::milliseconds within) const {
    std::vector<pid_t> left = process_marks::still_running(pids_);
    for (auto waited = std::chrono::milliseconds(0); !left.empty() && waited < within;
         waited += std::chrono::milliseconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = process_marks::still_running(pids_);
    }
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    return left;
  }

 private:
  ScratchDir work_;
  fs::path bin_, tmpdir_, pids_;
  std::vector<std::string> environment_;
};

// SIGKILL to the suite while zub hangs, after it has left a process behind that keeps writing
// into the scratch directory: the suite's handlers never run, yet within a second nothing of
// the run is left running.
TEST(Conformance, SuiteKilledHardTakesItsRunsWithIt) {
  const KilledSuite killed("writer", "SIGKILL");
  const pid_t suite = killed.start({killed.suite("primer_first_run").string(),
                                    "--gtest_filter=primer_first_run.sentinel_present_no_emit"},
                                   false);
  ASSERT_NE(suite, -1);
  int status = 0;
  ASSERT_EQ(::waitpid(suite, &status, 0), suite);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const std::vector<pid_t> survivors = killed.survivors(std::chrono::milliseconds(1000));
  EXPECT_TRUE(survivors.empty()) << "still running after 1 s: "
                                 << testing::PrintToString(survivors);
  EXPECT_EQ(process_marks::noted(killed.pids()).size(), 2u);  // the hanging zub and its escapee

  // The suite had no chance to remove its scratch directory; nothing writes into it any more.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(killed.tmpdir())) left.push_back(entry.path());
  ASSERT_EQ(left.size(), 1u);
  const fs::path written = left[0] / "escapee";
  ASSERT_TRUE(fs::exists(written));
  const std::string before = testing_support::slurp(written);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(testing_support::slurp(written), before);
}

// A CI cancel or `timeout -s KILL` kills the suite's whole process group, or its session:
// however the suite is killed, SIGKILL included, nothing its runs started survives it. The
// double hangs after it has started a process in a session of its own.
enum class SuiteKill { alone, group, session, by_timeout };

class SuiteKilledTest : public testing::TestWithParam<SuiteKill> {};

TEST_P(SuiteKilledTest, NothingItsRunsStartedSurvivesIt) {
  const SuiteKill how = GetParam();
  const KilledSuite killed("setsid", "");
  // The host suite's concurrent runs: sixteen runs, and their reapers, at once.
  std::vector<std::string> args = {
      killed.suite("primer_host_conditions").string(),
      "--gtest_filter=primer_host_conditions.concurrent_first_runs_offer_primer_once"};
  if (how == SuiteKill::by_timeout) {
    args.insert(args.begin(), {"/usr/bin/timeout", "-s", "KILL", "8"});
  }
  if (how == SuiteKill::session) {
    // A session of several process groups, as a terminal's or a CI job's: a shell, and the
    // suite in a group of its own.
    args.insert(args.begin(), {"/bin/bash", "-c", "set -m; \"$0\" \"$@\" & wait"});
  }
  // A session of its own (which leads its own process group): what is killed is all of it.
  const pid_t suite = killed.start(args, true);
  ASSERT_NE(suite, -1);

  if (how != SuiteKill::by_timeout) {
    // Once the round's sixteen hanging runs and their escapees are there (or 60 s passed).
    for (int i = 0; i < 6000 && process_marks::noted(killed.pids()).size() < 32; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(process_marks::noted(killed.pids()).size(), 32u);
    if (how == SuiteKill::alone) ::kill(suite, SIGKILL);
    if (how == SuiteKill::group) ::kill(-suite, SIGKILL);
    if (how == SuiteKill::session) {
      // As pkill -s does: every process whose session is the suite's.
      for (const auto& [pid, state] : all_processes()) {
        const std::string stat = read_proc_file(pid, "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string letter;
        long parent = 0, group = 0, session = 0;
        fields >> letter >> parent >> group >> session;
        if (session == suite) ::kill(pid, SIGKILL);
      }
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(suite, &status, 0), suite);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(process_marks::noted(killed.pids()).empty());

  const std::vector<pid_t> survivors = killed.survivors(std::chrono::milliseconds(2000));
  EXPECT_TRUE(survivors.empty()) << "still running 2 s after the suite died: "
                                 << testing::PrintToString(survivors);
}

INSTANTIATE_TEST_SUITE_P(Kills, SuiteKilledTest,
                         testing::Values(SuiteKill::alone, SuiteKill::group, SuiteKill::session,
                                         SuiteKill::by_timeout),
                         [](const auto& info) {
                           switch (info.param) {
                             case SuiteKill::alone:
                               return "suite_alone";
                             case SuiteKill::group:
                               return "process_group";
                             case SuiteKill::session:
                               return "session";
                             case SuiteKill::by_timeout:
                               return "timeout_kill";
                           }
                           return "?";
                         });

// The second executable: faults that only a host's conditions show. Each double passes all
// seven scenarios of primer_first_run and fails the host condition it cannot meet, with the
// exact message.
constexpr const char* kConcurrent = "concurrent_first_runs_offer_primer_once";
constexpr const char* kHostSized = "host_sized_payload_offers_primer";
constexpr const char* kHostSubagent = "host_sized_subagent_payload_stays_silent";
constexpr const char* kNewline = "payload_ending_in_a_newline_offers_primer";
constexpr const char* kPieces = "payload_in_small_pieces_offers_primer";
constexpr const char* kBudget = "silent_runs_stay_within_latency_budget";
constexpr const char* kHomesApart = "homes_apart_first_run_records_in_plugin_home";
constexpr const char* kNewMachine = "first_runs_on_a_new_machine_make_the_plugin_home_once";
const std::set<std::string> kHostScenarios = {kConcurrent, kHostSized, kHostSubagent, kNewline,
                                              kPieces,     kBudget,    kHomesApart,   kNewMachine};

struct HostCase {
  const char* description;
  std::string fault;
  std::map<std::string, std::string> failures;  // scenario -> exact message; the rest pass
  std::vector<std::string> launch = {};
  fs::path program = kFaultDouble;  // the double that stands as `zub`
  std::vector<EnvOp> env = {};      // for the suite, on top of the usual
  // Scenarios that repeat their runs where the fault acts but must not fail them (see
  // host_scenarios_for).
  std::set<std::string> acts_in = {};
};

void PrintTo(const HostCase& c, std::ostream* os) {
  *os << c.description;
}

class HostConditionsTest : public testing::TestWithParam<HostCase> {};

// The host scenarios that a row of the host table runs. A sound double runs them all. A fault
// double runs those that make one run each, and the scenarios that repeat their runs (rounds
// of runs at once, fifty silent runs) only where its fault fails them or acts without failing
// them (`acts_in`, given in the C++ row of a fault): elsewhere its fault never acts, so those
// runs are the sound double's, which the sound row of its language makes already.
std::set<std::string> host_scenarios_for(const HostCase& c) {
  if (c.failures.empty()) return kHostScenarios;
  std::set<std::string> runs;
  for (const std::string& name : kHostScenarios) {
    const bool repeats = name == kConcurrent || name == kNewMachine || name == kBudget;
    if (!repeats || c.failures.count(name) != 0 || c.acts_in.count(name) != 0) runs.insert(name);
  }
  return runs;
}

// A gtest filter that runs exactly `names` of primer_host_conditions.
std::string host_filter(const std::set<std::string>& names) {
  std::string filter = "--gtest_filter=";
  for (const std::string& name : names) {
    filter += (filter.ends_with('=') ? "" : ":") + std::string("primer_host_conditions.") + name;
  }
  return filter;
}

TEST_P(HostConditionsTest, FaultsOnlyAHostShowsFailTheirScenarioAndNoneOfTheSeven) {
  const HostCase& c = GetParam();
  if (c.program.empty()) GTEST_SKIP() << "built without Go";
  ConformanceCase host{c.description, c.fault, "", c.failures};
  host.launch = c.launch;
  host.runs = host_scenarios_for(c);
  if (host.runs != kHostScenarios) host.args = {host_filter(host.runs)};
  host.program = c.program;
  host.env = c.env;
  const SuiteRun run = run_suite(host, kHostSuite);
  ASSERT_EQ(run.verdicts.size(), host.runs.size()) << what_the_suite_did(run);
  expect_verdicts(run, "primer_host_conditions", host.runs, c.failures);
  EXPECT_EQ(run.child.status.success(), c.failures.empty()) << what_the_suite_did(run);
  EXPECT_TRUE(run.survivors.empty()) << testing::PrintToString(run.survivors);
  EXPECT_TRUE(run.leftovers.empty()) << testing::PrintToString(run.leftovers);
  // Every scenario that promises readers waiting before its input saw them waiting, however
  // the double waits.
  for (const char* gated : {kConcurrent, kNewMachine, kPieces}) {
    if (host.runs.count(gated) == 0) continue;
    const Verdict& verdict = run.verdicts.at(std::string("primer_host_conditions.") + gated);
    if (!verdict.passed) continue;
    const std::string runs = gated == kPieces ? "1" : "160";
    EXPECT_EQ(verdict.properties.count("gate") ? verdict.properties.at("gate") : "(none)",
              runs + " of " + runs + " seen waiting")
        << gated;
  }
  EXPECT_EQ(run.child.out.view().find("input gate:"), std::string::npos) << what_the_suite_did(run);

  host.args.clear();
  const SuiteRun seven = run_suite(host);
  ASSERT_EQ(seven.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(seven);
  for (const auto& [name, verdict] : seven.verdicts) {
    EXPECT_TRUE(verdict.passed) << name << " failed with: " << verdict.message;
  }
  EXPECT_TRUE(seven.survivors.empty()) << testing::PrintToString(seven.survivors);
  EXPECT_TRUE(seven.leftovers.empty()) << testing::PrintToString(seven.leftovers);
}

const std::string kSentinelNotInPluginHome =
    "homes apart: sentinel must be written in the plugin home (QOR_HOME); got: None";
const std::string kNewMachineRunFailed = "first run on a new machine exit non-zero: exit status: 1";

const std::string kEveryRunOffered =
    "concurrent first runs must offer the primer exactly once; 16 of 16 runs offered it (round "
    "1)";
const std::string kEveryNewMachineRunOffered =
    "first runs on a new machine must offer the primer exactly once; 16 of 16 runs offered it "
    "(round 1)";
// A program that keeps its sentinel anywhere but the plugin home never makes that folder.
const std::string kPluginHomeNotMade =
    "first runs on a new machine must make the missing plugin home (QOR_HOME); it does not "
    "exist after round 1";

const HostCase kHostCases[] = {
    {"correct_command", "", {}},
    // Without hard links the stand-in creates the sentinel exclusively in place; of sixteen
    // runs racing for it, exactly one wins.
    {"correct_command_without_hard_links", "", {}, {"--deny=link,linkat:EPERM"}},
    // Started through a launcher script: helper processes come and go before the program that
    // reads replaces the script.
    {"correct_command_through_a_launcher",
     "",
     {},
     {},
     kLauncher,
     {{"SHIM_TARGET", kFaultDouble.string()}}},
    // A TMPDIR relative to the suite's folder: the runs in a project folder of their own find
    // the scratch directory all the same.
    {"correct_command_with_a_relative_tmpdir", "", {}, {}, kFaultDouble, {{"TMPDIR", "../tmp"}}},
    // 200 kB on stderr before it reads: more than a pipe holds, drained while the gate waits.
    {"writes_a_lot_before_it_reads", "", {}, {}, kFaultDouble, {{"ZUB_FAULT_NOISE", "200000"}}},
    {"check_then_act",
     "check_then_act",
     {{kConcurrent, kEveryRunOffered}, {kNewMachine, kEveryNewMachineRunOffered}}},
    // The user's home, the plugin home and the plugin root are three folders.
    {"sentinel_in_the_home",
     "sentinel_in_home",
     {{kHomesApart, kSentinelNotInPluginHome}, {kNewMachine, kPluginHomeNotMade}}},
    {"sentinel_in_the_plugin_root",
     "sentinel_in_plugin_root",
     {{kHomesApart, kSentinelNotInPluginHome}, {kNewMachine, kPluginHomeNotMade}}},
    // It writes in the home on every run; only homes apart looks.
    {"writes_in_the_home",
     "writes_in_home",
     {{kHomesApart,
       "homes apart: first run must not write outside the plugin home; written: "
       "$HOME/.qor-cache (new)"}},
     {},
     kFaultDouble,
     {},
     {kConcurrent, kNewMachine, kBudget}},
    {"mkdir_that_does_not_tolerate_a_racer",
     "mkdir_not_racer_safe",
     {{kNewMachine, kNewMachineRunFailed}}},
    {"missing_plugin_home_not_made", "no_mkdir", {{kNewMachine, kPluginHomeNotMade}}},
    {"sentinel_written_in_two_steps",
     "two_step_write",
     {{kConcurrent, kEveryRunOffered}, {kNewMachine, kEveryNewMachineRunOffered}}},
    {"input_read_with_one_read",
     "single_read",
     {{kHostSized, "host-sized payload must emit primer; got: stdout= stderr="},
      {kPieces, "payload in small pieces must emit primer; got: stdout= stderr="}}},
    // The silent runs' payload has members besides session_id too: there it is silent anyway.
    {"silent_on_an_unknown_member",
     "unknown_field_silent",
     {{kHostSized, "host-sized payload must emit primer; got: stdout= stderr="}},
     {},
     kFaultDouble,
     {},
     {kBudget}},
    {"one_byte_read_taken_for_the_end",
     "one_byte_read_ends",
     {{kPieces, "payload in small pieces must emit primer; got: stdout= stderr="}}},
};

INSTANTIATE_TEST_SUITE_P(Faults, HostConditionsTest, testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.description); });

// Debian's python3 first on PATH, whatever else the machine's PATH holds, after `ops`.
std::vector<EnvOp> with_debian_python(std::vector<EnvOp> ops = {}) {
  ops.push_back({"PATH", "/usr/bin:" + testing_support::get_env("PATH").value_or("")});
  return ops;
}
// The fault rows read their input on a thread: how a double waits for its input is what the
// rows of the sound double prove, and asyncio alone takes most of a run's start.
const std::vector<EnvOp> kDebianPythonOnAThread = with_debian_python({{"ZUB_READ", "thread"}});

// The same conditions, met or missed by doubles written as plugins in other languages are.
const HostCase kHostCasesInOtherLanguages[] = {
    // Plugins written for Node wait for their input through the event loop (epoll).
    {"node_correct_command", "", {}, {}, kNodeDouble},
    {"node_sentinel_in_the_home",
     "sentinel_in_home",
     {{kHomesApart, kSentinelNotInPluginHome}, {kNewMachine, kPluginHomeNotMade}},
     {},
     kNodeDouble},
    {"node_sentinel_in_the_plugin_root",
     "sentinel_in_plugin_root",
     {{kHomesApart, kSentinelNotInPluginHome}, {kNewMachine, kPluginHomeNotMade}},
     {},
     kNodeDouble},
    {"node_mkdir_that_does_not_tolerate_a_racer",
     "mkdir_not_racer_safe",
     {{kNewMachine, kNewMachineRunFailed}},
     {},
     kNodeDouble},
    {"node_check_then_act",
     "check_then_act",
     {{kConcurrent, kEveryRunOffered}, {kNewMachine, kEveryNewMachineRunOffered}},
     {},
     kNodeDouble},
    {"node_sentinel_written_in_two_steps",
     "two_step_write",
     {{kConcurrent, kEveryRunOffered}, {kNewMachine, kEveryNewMachineRunOffered}},
     {},
     kNodeDouble},
    {"node_first_chunk_taken_for_the_payload",
     "single_read",
     {{kHostSized, "host-sized payload must emit primer; got: stdout= stderr="},
      {kPieces, "payload in small pieces must emit primer; got: stdout= stderr="}},
     {},
     kNodeDouble},
    // Its fault acts on the silent runs too, where its answer is the sound one (silent): the
    // C++ row of this fault runs them, and the sound Node row runs them with this double.
    {"node_silent_on_an_unknown_member",
     "unknown_field_silent",
     {{kHostSized, "host-sized payload must emit primer; got: stdout= stderr="}},
     {},
     kNodeDouble},
    {"node_short_chunks_dropped",
     "short_chunks_dropped",
     {{kPieces, "payload in small pieces must emit primer; got: stdout= stderr="}},
     {},
     kNodeDouble},
    // Python: asyncio's selector, or a reader thread while the main one waits. The first
    // starts through a version manager's shim (tests/doubles/shim/python3), the second names
    // the interpreter directly.
    // Both run Debian's python3, whatever the machine's PATH holds.
    {"python_asyncio_correct_command",
     "",
     {},
     {},
     kPythonDouble,
     {{"ZUB_READ", "asyncio"},
      {"PATH", kShims.string() + ":/usr/bin:" + testing_support::get_env("PATH").value_or("")}}},
    {"python_reader_thread_correct_command",
     "",
     {},
     {},
     kPythonDouble,
     with_debian_python({{"ZUB_READ", "thread"}})},
    // Go: the runtime reads standard input on a thread of its own.
    {"go_correct_command", "", {}, {}, kGoDouble},
    // bash with jq: a command substitution reads the payload, ln records the sentinel.
    {"bash_jq_correct_command", "", {}, {}, kBashDouble},
    // Go's json.Marshal writes '<' as \u003c by default: still an offer, made once.
    {"go_default_encoder", "", {}, {}, kGoDouble, {{"ZUB_ENCODER", "marshal"}}},
};

INSTANTIATE_TEST_SUITE_P(OtherLanguages, HostConditionsTest,
                         testing::ValuesIn(kHostCasesInOtherLanguages),
                         [](const auto& info) { return std::string(info.param.description); });

// Faults of hooks that a real host's machine shows and the suite's own folder hides: a
// sentinel kept in the folder the hook runs in (the user's project), a umask that leaves what
// the hook makes unusable by its owner (which root never notices), and a byte order mark
// before the envelope (which a terminal does not show). Each fails with what the program did,
// and the notes beside the failures say what a reader could not see.
struct RealHostCase {
  const char* description;
  std::string fault;
  fs::path program;
  std::map<std::string, std::string> host_failures;  // scenario -> exact message
  // The seven's verdicts; none: the seven are not run (as a user without privileges, a
  // sentinel its owner cannot read fails them for the suite's own reading of it).
  std::optional<std::map<std::string, std::string>> seven_failures;
  std::vector<std::string> notes;  // what the output of the two suites must hold
  bool as_user = false;            // run by a user without privileges
  std::vector<EnvOp> env = {};     // for the suite, on top of the usual
  // The seven are held to seven_failures only where the tests run as root: a user without
  // privileges cannot read a sentinel of mode 000, and the seven fail in their own reading.
  bool seven_as_root_only = false;
};

void PrintTo(const RealHostCase& c, std::ostream* os) {
  *os << c.description;
}

class RealHostTest : public testing::TestWithParam<RealHostCase> {};

// Whether this machine lets the tests become a user without privileges (root, allowed to
// change its ids, with that user mapped).
bool can_become_a_user_without_privileges() {
  static const bool can = [] {
    if (::geteuid() != 0) return false;
    const std::vector<std::string> argv = {kLaunch.string(), "--user=" + std::to_string(kNobody),
                                           "--", "/bin/true"};
    return run_to_completion(argv[0], argv, current_environment(), "", std::chrono::seconds(30))
        .status.success();
  }();
  return can;
}

// Whether a user without privileges can reach `path` (every folder above it lets others in).
bool reachable_by_others(const fs::path& path) {
  for (fs::path at = fs::absolute(path); !at.empty(); at = at.parent_path()) {
    struct stat st;
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) break;
  }
  return true;
}

TEST_P(RealHostTest, FaultFailsWithWhatTheProgramDid) {
  const RealHostCase& c = GetParam();
  if (c.as_user) {
    if (!can_become_a_user_without_privileges()) {
      GTEST_SKIP() << "this machine gives no user without privileges to become";
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path tmpdir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (!reachable_by_others(tmpdir) || !reachable_by_others(kHostSuite) ||
        !reachable_by_others(c.program)) {
      GTEST_SKIP() << "a user without privileges cannot reach " << tmpdir << " or the build";
    }
  }
  ConformanceCase host{c.description, c.fault, "", c.host_failures};
  host.program = c.program;
  host.as_user = c.as_user;
  host.env = c.env;
  host.runs = host_scenarios_for(HostCase{c.description, c.fault, c.host_failures});
  if (host.runs != kHostScenarios) host.args = {host_filter(host.runs)};
  const SuiteRun run = run_suite(host, kHostSuite);
  ASSERT_EQ(run.verdicts.size(), host.runs.size()) << what_the_suite_did(run);
  expect_verdicts(run, "primer_host_conditions", host.runs, c.host_failures);
  EXPECT_FALSE(run.child.status.success()) << what_the_suite_did(run);
  EXPECT_TRUE(run.survivors.empty()) << testing::PrintToString(run.survivors);
  EXPECT_TRUE(run.leftovers.empty()) << testing::PrintToString(run.leftovers);
  // The host's runs went to projects of their own, not to the suite's folder.
  EXPECT_TRUE(fs::is_empty(run.project)) << what_the_suite_did(run);
  std::string out(run.child.out.view());

  if (c.seven_failures && c.seven_as_root_only && ::geteuid() != 0) {
    RecordProperty("seven", "not run: the tests do not run as root");
  } else if (c.seven_failures) {
    ConformanceCase seven = host;
    seven.args.clear();
    seven.runs = kAllScenarios;
    seven.failures = *c.seven_failures;
    const SuiteRun sevens = run_suite(seven);
    ASSERT_EQ(sevens.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(sevens);
    expect_verdicts(sevens, "primer_first_run", kAllScenarios, *c.seven_failures);
    EXPECT_TRUE(sevens.survivors.empty()) << testing::PrintToString(sevens.survivors);
    EXPECT_TRUE(sevens.leftovers.empty()) << testing::PrintToString(sevens.leftovers);
    // What a run wrote in the user's folder stays there: the suite removes nothing of theirs.
    EXPECT_EQ(fs::exists(sevens.project / "last-seen-version.json"), c.fault == "sentinel_in_cwd");
    out += sevens.child.out.view();
  }
  for (const std::string& note : c.notes) {
    EXPECT_NE(out.find(note), std::string::npos) << note << "\nnot in:\n" << out;
  }
}

const std::string kBom = "\xEF\xBB\xBF";
// Where the sentinel is not where the suite looks: "got: None" in every scenario that reads it.
const std::map<std::string, std::string> kSentinelInTheProject = {
    {kConcurrent, "sentinel must contain override version after concurrent first runs; got: None"},
    {kHostSized, "host-sized payload: sentinel must contain override version; got: None"},
    {kPieces, "payload in small pieces: sentinel must contain override version; got: None"},
    {kNewline, "payload ending in a newline: sentinel must contain override version; got: None"},
    {kHomesApart,
     "homes apart: the run wrote into the working directory (the user's project): "
     "last-seen-version.json (new)"},
    // The suite's sentinel is in the plugin home, not in the project: it offers.
    {kBudget, "silent run 1: already-primed run must NOT emit primer; got: " + L},
};
// The seven, once the first run has left a sentinel in the suite's working directory.
const std::map<std::string, std::string> kSevenSilencedByTheWorkingDirectory = {
    {kFirstInstall, "sentinel must be written at emit time (RHW-03 / T-rhw-05)"},
    {kNoPerch, "perch-less first install MUST still emit the primer; stdout="},
    {kVerbatim, "expected PreToolUse envelope; stdout="},
    {kSecond, "first invocation must emit primer; got: "},
};
const std::vector<std::string> kWorkingDirectoryNotes = {
    "gained last-seen-version.json (the suite's own; a host runs the hook in the user's "
    "project, where it must write nothing)",
    "gained last-seen-version.json (the user's project, where it must write nothing)",
    "while zub hook-check ran, these appeared in the suite's working directory: "
    "last-seen-version.json (left there: the suite removes nothing in your folder;"};
const std::string kPluginHomeMode000 =
    "first runs on a new machine must leave the plugin home usable by its owner; \"$QOR_HOME\" "
    "has mode 000";
const std::string kBomNote =
    "  note: stdout begins with a byte order mark (U+FEFF); the envelope must start the line\n";
const std::map<std::string, std::string> kBomInTheHost = {
    {kHostSized, "host-sized payload must emit primer; got: stdout=" + kBom + L + " stderr="},
    {kPieces, "payload in small pieces must emit primer; got: stdout=" + kBom + L + " stderr="},
    {kNewline,
     "payload ending in a newline must emit primer; got: stdout=" + kBom + L + " stderr="},
    {kHomesApart, "homes apart: first run must emit primer; got: stdout=" + kBom + L + " stderr="},
};
// The seven's messages show the program's stdout as it was; the note says what is in it.
const std::map<std::string, std::string> kBomInTheSeven = {
    {kFirstInstall,
     "expected PreToolUse additionalContext envelope; stdout=" + kBom + L + " stderr="},
    {kNoPerch, "perch-less first install MUST still emit the primer; stdout=" + kBom + L},
    {kVerbatim, "expected PreToolUse envelope; stdout=" + kBom + L},
};
const std::vector<std::string> kBomNotes = {kBomNote,
                                            "  stdout: \"\\u{feff}{\\\"hookSpecificOutput"};

const RealHostCase kRealHostCases[] = {
    {"sentinel_in_the_working_directory", "sentinel_in_cwd", kFaultDouble, kSentinelInTheProject,
     kSevenSilencedByTheWorkingDirectory, kWorkingDirectoryNotes},
    // Its sentinel is made with mode 644 whatever the umask; the plugin home it makes is not.
    {"umask_777",
     "umask_777",
     kFaultDouble,
     {{kNewMachine, kPluginHomeMode000}},
     std::map<std::string, std::string>{},
     {}},
    {"byte_order_mark", "byte_order_mark", kFaultDouble, kBomInTheHost, kBomInTheSeven, kBomNotes},
    // Where the machine has a user without privileges, the same verdicts for that user.
    {"sentinel_in_the_working_directory_as_a_user", "sentinel_in_cwd", kFaultDouble,
     kSentinelInTheProject, kSevenSilencedByTheWorkingDirectory, kWorkingDirectoryNotes, true},
    {"umask_777_as_a_user",
     "umask_777",
     kFaultDouble,
     {{kNewMachine, kPluginHomeMode000}},
     std::nullopt,
     {},
     true},
};

INSTANTIATE_TEST_SUITE_P(Faults, RealHostTest, testing::ValuesIn(kRealHostCases),
                         [](const auto& info) { return std::string(info.param.description); });

// The same faults as plugin authors write them: in bash with jq, and in Python.
std::map<std::string, std::string> with(std::map<std::string, std::string> failures,
                                        const std::string& scenario, const std::string& message) {
  failures[scenario] = message;
  return failures;
}

// A program that makes the missing plugin home, and then keeps its sentinel elsewhere.
const std::map<std::string, std::string> kSentinelInTheProjectHomeMade =
    with(kSentinelInTheProject, kNewMachine,
         "first runs on a new machine: sentinel must contain override version in the plugin "
         "home they made; got: None");
// A program whose sentinel, too, takes the umask.
std::string sentinel_mode_000(const std::string& what) {
  return what +
         " must leave the sentinel usable by its owner; \"$QOR_HOME/last-seen-version.json\" has "
         "mode 000";
}
const std::map<std::string, std::string> kUmaskInTheHost = {
    {kConcurrent, sentinel_mode_000("concurrent first runs")},
    {kHostSized, sentinel_mode_000("host-sized payload")},
    {kPieces, sentinel_mode_000("payload in small pieces")},
    {kNewline, sentinel_mode_000("payload ending in a newline")},
    {kHomesApart, sentinel_mode_000("homes apart: first run")},
    {kNewMachine, kPluginHomeMode000},
};

// The same faults as plugin authors write them: in bash with jq, and in Python.
const RealHostCase kRealHostCasesInOtherLanguages[] = {
    {"bash_sentinel_in_the_working_directory", "sentinel_in_cwd", kBashDouble,
     kSentinelInTheProjectHomeMade, kSevenSilencedByTheWorkingDirectory, kWorkingDirectoryNotes},
    {"bash_umask_777",
     "umask_777",
     kBashDouble,
     kUmaskInTheHost,
     std::map<std::string, std::string>{},
     {},
     false,
     {},
     true},
    {"bash_byte_order_mark", "byte_order_mark", kBashDouble, kBomInTheHost, kBomInTheSeven,
     kBomNotes},
    {"python_sentinel_in_the_working_directory", "sentinel_in_cwd", kPythonDouble,
     kSentinelInTheProjectHomeMade, kSevenSilencedByTheWorkingDirectory, kWorkingDirectoryNotes,
     false, kDebianPythonOnAThread},
    {"python_umask_777",
     "umask_777",
     kPythonDouble,
     kUmaskInTheHost,
     std::map<std::string, std::string>{},
     {},
     false,
     kDebianPythonOnAThread,
     true},
    {"python_byte_order_mark", "byte_order_mark", kPythonDouble, kBomInTheHost, kBomInTheSeven,
     kBomNotes, false, kDebianPythonOnAThread},
    {"bash_umask_777_as_a_user", "umask_777", kBashDouble, kUmaskInTheHost, std::nullopt, {}, true},
};

INSTANTIATE_TEST_SUITE_P(OtherLanguages, RealHostTest,
                         testing::ValuesIn(kRealHostCasesInOtherLanguages),
                         [](const auto& info) { return std::string(info.param.description); });

std::string place_of(const std::string& file, const std::string& scenario,
                     const std::string& needle, const std::string& call);

// A run of a concurrent round says that one run cannot replay their race.
TEST(Conformance, ReproduceOfAConcurrentRunSaysItCannotReplayTheRace) {
  ConformanceCase host{"race", "check_then_act", "", {{kConcurrent, kEveryRunOffered}}};
  host.args = {std::string("--gtest_filter=primer_host_conditions.") + kConcurrent};
  host.runs = {kConcurrent};
  const SuiteRun run = run_suite(host, kHostSuite);
  const Verdict& verdict = run.verdicts.at(std::string("primer_host_conditions.") + kConcurrent);
  EXPECT_EQ(verdict.message, kEveryRunOffered);
  EXPECT_EQ(verdict.properties.count("reproduce_note") ? verdict.properties.at("reproduce_note")
                                                       : "(none)",
            "this run was one of 16 started together: one run cannot replay their race");
  // Its captured runs: the failing round's, each labelled with it, the primer shown once, and
  // which runs offered.
  const std::string& captured = verdict.properties.at("captured_runs");
  const std::string place = place_of("scenarios/primer_host_conditions/host_conditions.cpp",
                                     kConcurrent, "run_together(", "run_together(");
  for (int k = 1; k <= 16; ++k) {
    const std::string label = "round 1, run " + std::to_string(k) + " of 16 (" + place + ")";
    EXPECT_NE(captured.find(label + ": exit status: 0\n"), std::string::npos) << label;
  }
  EXPECT_EQ(captured.find("\nrun "), std::string::npos) << captured;
  size_t primers = 0;
  for (size_t at = captured.find("qor-primer>"); at != std::string::npos;
       at = captured.find("qor-primer>", at + 1)) {
    ++primers;
  }
  EXPECT_EQ(primers, 2u) << captured;  // its opening and closing tags, in run 1's stdout
  EXPECT_NE(captured.find("  stdout: " + std::to_string(L.size()) +
                          " bytes, the same as round 1, run 1's\n"),
            std::string::npos)
      << captured;
  EXPECT_TRUE(captured.ends_with(
      "round 1: 16 of 16 runs offered the primer (runs 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, "
      "14, 15, 16)\n"))
      << captured;
}

// A failing run of the host-sized subagent scenario fits on a screen: its 1.28 MB payload is
// shown by its ends and kept whole in a file beside the kept scratch folder (named after its
// suite), the reproduce line reads it from there, and the reports stay small.
TEST(Conformance, AHostSizedFailureFitsOnAScreen) {
  ConformanceCase host{"host_sized_failure",
                       "always_offer",
                       "",
                       {{kHostSubagent,
                         "subagent invocation with a host-sized payload must NOT "
                         "emit primer; got: " +
                             L}}};
  host.args = {std::string("--gtest_filter=primer_host_conditions.") + kHostSubagent,
               "--primer_keep_scratch"};
  host.runs = {kHostSubagent};
  host.keeps_scratch = true;
  const SuiteRun run = run_suite(host, kHostSuite);
  const Verdict& verdict = run.verdicts.at(std::string("primer_host_conditions.") + kHostSubagent);
  ASSERT_FALSE(verdict.passed) << what_the_suite_did(run);

  std::istringstream console{std::string(run.child.out.view())};
  size_t lines = 0;
  for (std::string line; std::getline(console, line); ++lines) {
    EXPECT_LE(line.size(), 4096u) << "line " << lines + 1 << " starts: " << line.substr(0, 200);
  }
  EXPECT_LE(lines, 200u);
  EXPECT_LT(fs::file_size(run.work.path() / "report.json"), 64u << 10);

  // Kept: the scratch folder, named after its suite, and beside it the payload, whole.
  ASSERT_EQ(verdict.properties.count("scratch_dir"), 1u);
  ASSERT_EQ(verdict.properties.count("failure_files"), 1u);
  const fs::path scratch = verdict.properties.at("scratch_dir");
  EXPECT_TRUE(scratch.filename().string().starts_with("primer_host_conditions.")) << scratch;
  const fs::path folder = verdict.properties.at("failure_files");
  EXPECT_EQ(folder, fs::path(scratch.string() + ".failure"));
  EXPECT_EQ(run.failure_folders, std::set<std::string>{folder.string()});
  const fs::path payload_file = folder / "run-1.payload";
  const std::string payload = testing_support::slurp(payload_file);
  const nlohmann::json parsed = nlohmann::json::parse(payload, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << payload.substr(0, 200);
  EXPECT_EQ(parsed.value("agent_id", ""), "sub-host");
  EXPECT_GT(payload.size(), 1u << 20);
  const std::string& captured = verdict.properties.at("captured_runs");
  EXPECT_NE(captured.find("  payload: " + std::to_string(payload.size()) + " bytes, whole in " +
                          debug_form(payload_file.string()) + ": "),
            std::string::npos)
      << captured;
  // The primer is in the message; the captured run says so rather than show it again.
  EXPECT_NE(captured.find("  stdout: " + std::to_string(L.size()) +
                          " bytes, quoted in the message above\n"),
            std::string::npos)
      << captured;

  // Pasted, the reproduce line runs the payload from its file.
  const std::string& reproduce = verdict.properties.at("reproduce");
  EXPECT_TRUE(reproduce.ends_with(" hook-check < " + shell_quote(payload_file.string()) + ")"))
      << reproduce.substr(0, 4096);
  EXPECT_LT(reproduce.size(), 4096u);
  const Pasted pasted = paste(reproduce, run.environment);
  EXPECT_TRUE(pasted.run.status.success()) << pasted.run.err.view();
  EXPECT_EQ(pasted.run.out.view(), L);
}

// A suite copied without the reaper it was installed with stops before any scenario with
// where it looked, not with a fault of zub.
TEST(Kit, SuiteWithoutItsReaperSaysWhereItLooked) {
  ScratchDir bin, tmpdir;
  fs::copy_file(kSuite, bin.path() / kSuite.filename());
  fs::copy_file(kSuite.parent_path() / "zub", bin.path() / "zub");
  std::vector<std::string> environment = current_environment();
  apply_env_ops(environment, {{"TMPDIR", tmpdir.path().string()},
                              {"GTEST_FILTER", std::nullopt},
                              {"GTEST_OUTPUT", std::nullopt},
                              {"PRIMER_ZUB", std::nullopt}});
  const fs::path suite = bin.path() / kSuite.filename();
  const ChildOutput run =
      run_to_completion(suite, {suite.string()}, environment, "", std::chrono::seconds(60));
  EXPECT_EQ(run.status.code(), 2) << run.out.view();
  EXPECT_EQ(run.err.view(),
            "primer_first_run: run reaper program primer_reaper, beside this program or in "
            "../libexec/primer_first_run/: No such file or directory\n");
  EXPECT_EQ(run.out.view().find("[ RUN"), std::string::npos) << run.out.view();
  // Listing the scenarios needs no reaper.
  const ChildOutput listed = run_to_completion(suite, {suite.string(), "--gtest_list_tests"},
                                               environment, "", std::chrono::seconds(60));
  EXPECT_TRUE(listed.status.success()) << listed.err.view();
}

// The kit: installed into a prefix, the suite runs the stand-in installed with it, with no
// zub beside it and none on the PATH.
TEST(Kit, InstalledSuiteFindsTheBundledStandIn) {
  ScratchDir prefix, tmpdir;
  const ChildOutput install =
      run_to_completion(CMAKE_PATH, {CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix.path()},
                        current_environment(), "", std::chrono::seconds(60));
  ASSERT_TRUE(install.status.success()) << install.out.view() << install.err.view();
  EXPECT_FALSE(fs::exists(prefix.path() / "bin" / "zub"));
  ASSERT_TRUE(fs::exists(prefix.path() / "libexec" / "primer_first_run" / "zub"));
  // Its reaper too, where only the suites look for it.
  EXPECT_FALSE(fs::exists(prefix.path() / "bin" / "primer_reaper"));
  ASSERT_TRUE(fs::exists(prefix.path() / "libexec" / "primer_first_run" / "primer_reaper"));

  const fs::path suite = prefix.path() / "bin" / "primer_first_run";
  std::vector<std::string> environment = current_environment();
  apply_env_ops(environment, {{"TMPDIR", tmpdir.path().string()},
                              {"PATH", "/usr/bin:/bin"},
                              {"GTEST_FILTER", std::nullopt},
                              {"GTEST_OUTPUT", std::nullopt},
                              {"PRIMER_HOOK_TIMEOUT", std::nullopt},
                              {"PRIMER_FULL_OUTPUT", std::nullopt},
                              {"PRIMER_KEEP_SCRATCH", std::nullopt},
                              {"PRIMER_ZUB", std::nullopt},
                              {"PRIMER_LATENCY_BUDGET_MS", std::nullopt}});
  const ChildOutput run =
      run_to_completion(suite, {suite.string()}, environment, "", std::chrono::seconds(60));
  EXPECT_TRUE(run.status.success()) << run.out.view();
  EXPECT_NE(run.out.view().find("[  PASSED  ] 7 tests."), std::string::npos) << run.out.view();
  EXPECT_NE(run.out.view().find(
                "zub under test: " +
                debug_form((prefix.path() / "libexec" / "primer_first_run" / "zub").string()) +
                " (installed with the kit, the bundled stand-in)\n"),
            std::string::npos)
      << run.out.view();
  const fs::path host = prefix.path() / "bin" / "primer_host_conditions";
  // Its two concurrent scenarios take a while in a sanitizer build.
  const ChildOutput host_run =
      run_to_completion(host, {host.string()}, environment, "", std::chrono::seconds(300));
  EXPECT_TRUE(host_run.status.success()) << host_run.out.view();
  EXPECT_TRUE(fs::is_empty(tmpdir.path()));
}

struct BadOptionCase {
  const char* description;
  std::vector<std::string> args;
  std::vector<EnvOp> env;
  std::string error;  // the one line on stderr
};

void PrintTo(const BadOptionCase& c, std::ostream* os) {
  *os << c.description;
}

class BadOptionTest : public testing::TestWithParam<BadOptionCase> {};

TEST_P(BadOptionTest, OneLineAndExitTwoBeforeAnyScenarioRuns) {
  const BadOptionCase& c = GetParam();
  const SuiteRun run = run_suite(
      ConformanceCase{"bad_option", "", "", {}, Zub::fault_double, c.args, kAllScenarios, c.env});
  EXPECT_EQ(run.child.status.code(), 2);
  EXPECT_EQ(run.child.err.view(), "primer_first_run: " + c.error + "\n");
  EXPECT_EQ(run.child.out.view(), "");
  EXPECT_FALSE(run.reported);
  EXPECT_TRUE(run.leftovers.empty());
}

const BadOptionCase kBadOptions[] = {
    {"unknown_flag",
     {"--primer_hook_timeout=5", "--primer_bogus=1"},
     {},
     "unknown flag --primer_bogus (see --help)"},
    {"timeout_not_a_number",
     {"--primer_hook_timeout=soon"},
     {},
     "--primer_hook_timeout: bad value \"soon\" (expected a whole number of seconds, 0 for no "
     "deadline)"},
    {"negative_timeout",
     {"--primer_hook_timeout=-1"},
     {},
     "--primer_hook_timeout: bad value \"-1\" (expected a whole number of seconds, 0 for no "
     "deadline)"},
    {"timeout_without_value",
     {"--primer_hook_timeout"},
     {},
     "--primer_hook_timeout: missing value (use --primer_hook_timeout=SECONDS)"},
    {"bad_boolean_flag",
     {"--primer_full_output=yes"},
     {},
     "--primer_full_output: bad value \"yes\" (expected 1, 0, true or false)"},
    {"bad_timeout_variable",
     {},
     {{"PRIMER_HOOK_TIMEOUT", "1.5"}},
     "PRIMER_HOOK_TIMEOUT: bad value \"1.5\" (expected a whole number of seconds, 0 for no "
     "deadline)"},
    {"zub_that_does_not_exist",
     {"--primer_zub=/nonexistent/zub"},
     {},
     "--primer_zub: bad value \"/nonexistent/zub\" (no such file)"},
    {"zub_that_is_a_directory",
     {"--primer_zub=/"},
     {},
     "--primer_zub: bad value \"/\" (a directory, not a program)"},
    {"zub_without_run_bit_by_variable",
     {},
     {{"PRIMER_ZUB", "/etc/passwd"}},
     "PRIMER_ZUB: bad value \"/etc/passwd\" (not executable: Permission denied)"},
    {"bad_boolean_variable",
     {},
     {{"PRIMER_KEEP_SCRATCH", "yes"}},
     "PRIMER_KEEP_SCRATCH: bad value \"yes\" (expected 1, 0, true or false)"},
    {"budget_not_a_whole_number",
     {"--primer_latency_budget_ms=1.5"},
     {},
     "--primer_latency_budget_ms: bad value \"1.5\" (expected a whole number of milliseconds, 0 "
     "for no budget)"},
    {"budget_without_value",
     {"--primer_latency_budget_ms"},
     {},
     "--primer_latency_budget_ms: missing value (use --primer_latency_budget_ms=MS)"},
    // A near miss never runs the scenarios against something else.
    {"flag_with_one_dash",
     {"-primer_zub=/bin/true"},
     {},
     "unknown argument \"-primer_zub=/bin/true\" (did you mean \"--primer_zub=/bin/true\"? see "
     "--help)"},
    {"flag_in_other_capitals",
     {"--Primer_zub=/bin/true"},
     {},
     "unknown argument \"--Primer_zub=/bin/true\" (did you mean \"--primer_zub=/bin/true\"? see "
     "--help)"},
    {"a_word",
     {"sentinel_present_no_emit"},
     {},
     "unknown argument \"sentinel_present_no_emit\" (see --help)"},
    // A slip of the hand names the flag meant.
    {"misspelt_flag",
     {"--primer_hook_timout=5"},
     {},
     "unknown flag --primer_hook_timout (did you mean --primer_hook_timeout? see --help)"},
    {"misspelt_gtest_flag",
     {"--gtest_filer=*first*"},
     {},
     "unknown flag \"--gtest_filer=*first*\" (did you mean \"--gtest_filter=*first*\"? see "
     "--help)"},
    {"gtest_flag_without_its_prefix",
     {"--filter=*first*"},
     {},
     "unknown argument \"--filter=*first*\" (did you mean \"--gtest_filter=*first*\"? see "
     "--help)"},
    {"unknown_flag_with_dashes",
     {"--primer-bogus=1"},
     {},
     "unknown flag --primer_bogus (see --help)"},
    {"negative_budget_variable",
     {},
     {{"PRIMER_LATENCY_BUDGET_MS", "-1000"}},
     "PRIMER_LATENCY_BUDGET_MS: bad value \"-1000\" (expected a whole number of milliseconds, 0 "
     "for no budget)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadOptionTest, testing::ValuesIn(kBadOptions),
                         [](const auto& info) { return std::string(info.param.description); });

// GoogleTest's result streaming needs an address lookup, which the static suite does for
// numeric addresses only.
TEST(Conformance, ResultsStreamToANumericAddress) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const SuiteRun run = run_suite(ConformanceCase{
      "stream",
      "",
      "",
      {},
      Zub::fault_double,
      {"--gtest_filter=primer_first_run.sentinel_present_no_emit",
       "--gtest_stream_result_to=127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
      {kPresent}});
  EXPECT_TRUE(run.child.status.success()) << what_the_suite_did(run);
  // The suite has ended; what it streamed waits in the connection's buffer.
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  std::string streamed;
  char buffer[4096];
  for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) streamed.append(buffer, n);
  ::close(connection);
  ::close(listener);
  EXPECT_NE(streamed.find("event=TestProgramStart"), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("event=TestEnd&passed=1"), std::string::npos) << streamed;
}

// Each of GoogleTest's spellings of a help request.
class HelpTest : public testing::TestWithParam<std::string> {};

TEST_P(HelpTest, HelpOpensWithUsageAndTheSuiteFlagsThenGoogleTests) {
  const SuiteRun run =
      run_suite(ConformanceCase{"help", "", "", {}, Zub::fault_double, {GetParam()}});
  EXPECT_EQ(run.child.status.code(), 0);
  const std::string_view out = run.child.out.view();
  EXPECT_TRUE(out.starts_with("Usage: primer_first_run [FLAG...]\n")) << out;
  const size_t gtest_flags = out.find("--gtest_filter=");
  const size_t suite_flags = out.find("Suite Flags");
  ASSERT_NE(gtest_flags, std::string::npos) << out;
  ASSERT_NE(suite_flags, std::string::npos) << out;
  EXPECT_LT(suite_flags, gtest_flags);
  for (const char* flag : {"--primer_hook_timeout=SECONDS", "PRIMER_HOOK_TIMEOUT",
                           "--primer_full_output", "PRIMER_FULL_OUTPUT=1", "--primer_keep_scratch",
                           "PRIMER_KEEP_SCRATCH=1", "--primer_zub=PATH", "PRIMER_ZUB",
                           "--primer_latency_budget_ms=MS", "PRIMER_LATENCY_BUDGET_MS"}) {
    const size_t at = out.find(flag, suite_flags);
    EXPECT_LT(at, gtest_flags) << flag;
  }
  // Each text once.
  EXPECT_EQ(out.find("Suite Flags", suite_flags + 1), std::string::npos) << out;
  EXPECT_FALSE(run.reported);
}

// A filter that selects no scenario is a mistake (a misspelt name), not a pass: exit 5 and a
// line that says so, whichever way the filter was given.
TEST(Conformance, AFilterThatSelectsNothingFails) {
  for (const bool by_variable : {false, true}) {
    ConformanceCase c{"nothing", "", "", {}, Zub::fault_double};
    if (by_variable) {
      c.env = {{"GTEST_FILTER", "*sentinel_present_no_emt"}};
    } else {
      c.args = {"--gtest_filter=*sentinel_present_no_emt"};
    }
    c.runs = {};
    const SuiteRun run = run_suite(c);
    EXPECT_EQ(run.child.status.code(), 5) << what_the_suite_did(run);
    EXPECT_EQ(
        run.child.err.view(),
        "primer_first_run: no scenario matches --gtest_filter=\"*sentinel_present_no_emt\"\n");
    EXPECT_TRUE(run.verdicts.empty());
    EXPECT_TRUE(run.leftovers.empty());
  }
}

TEST(Conformance, VersionIsTheKits) {
  const SuiteRun run =
      run_suite(ConformanceCase{"version", "", "", {}, Zub::fault_double, {"--version"}});
  EXPECT_EQ(run.child.status.code(), 0);
  EXPECT_EQ(run.child.out.view(), "primer_first_run " PROJECT_VERSION_TEXT "\n");
  EXPECT_FALSE(run.reported);
}

// The sound zub in Node that the README gives a plugin author, taken from it.
std::string readme_node_zub() {
  const std::string readme = testing_support::slurp(fs::path(SOURCE_DIR) / "README.md");
  const size_t section = readme.find("### A sound `zub` in Node");
  const size_t start = readme.find("```js\n", section);
  const size_t end = readme.find("```\n", start + 6);
  if (section == std::string::npos || start == std::string::npos || end == std::string::npos) {
    return {};
  }
  return readme.substr(start + 6, end - start - 6);
}

// A plugin author can write a passing zub from the README alone: its Node zub passes both
// suites.
TEST(OtherLanguages, ReadmeNodeZubPassesBothSuites) {
  const std::string program = readme_node_zub();
  ASSERT_FALSE(program.empty()) << "no ```js block under \"### A sound `zub` in Node\"";
  ScratchDir dir;
  const fs::path zub = dir.path() / "zub";
  testing_support::put_file(zub, program);
  fs::permissions(zub, fs::perms::owner_all);
  ConformanceCase seven{"readme_zub", "", "", {}};
  seven.program = zub;
  const SuiteRun run = run_suite(seven);
  ASSERT_EQ(run.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(run);
  expect_verdicts(run, "primer_first_run", kAllScenarios, {});
  ConformanceCase host = seven;
  host.runs = kHostScenarios;
  const SuiteRun host_run = run_suite(host, kHostSuite);
  ASSERT_EQ(host_run.verdicts.size(), kHostScenarios.size()) << what_the_suite_did(host_run);
  expect_verdicts(host_run, "primer_host_conditions", kHostScenarios, {});
  EXPECT_TRUE(run.survivors.empty() && host_run.survivors.empty());
}

// A zub of several files, beside the suite as a link (as ZUB_EXECUTABLE puts it there), runs
// where it is: its other files are found, and the suite says so.
TEST(Readme, AZubOfSeveralFilesLinkedBesideTheSuiteRunsWhereItIs) {
  const std::string program = readme_node_zub();
  ASSERT_FALSE(program.empty());
  ScratchDir dir;
  testing_support::put_file(dir.path() / "hook.js", program);
  testing_support::put_file(dir.path() / "zub", "#!/usr/bin/env node\nrequire('./hook.js');\n");
  fs::permissions(dir.path() / "zub", fs::perms::owner_all);
  ConformanceCase seven{"linked_zub", "", "", {}, Zub::linked};
  seven.program = dir.path() / "zub";
  const SuiteRun run = run_suite(seven);
  ASSERT_EQ(run.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(run);
  expect_verdicts(run, "primer_first_run", kAllScenarios, {});
  EXPECT_EQ(run.root.at("zub_chosen"), "beside the suite, a link to " + seven.program.string());
}

// The durations of a hook_check_ms property, each as the report writes it.
struct Duration {
  std::string text;
  double ms;
};
std::vector<Duration> durations_in(const std::string& list) {
  std::vector<Duration> durations;
  for (const std::string& item : items(list)) {
    double ms = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), ms);
    EXPECT_TRUE(error == std::errc() && end == item.data() + item.size()) << list;
    durations.push_back(Duration{item, ms});
  }
  return durations;
}

// The nearest-rank `percent`-th percentile of `durations`, as the report writes it: the
// smallest duration that at least `percent`% of them do not exceed.
std::string percentile_of(std::vector<Duration> durations, size_t percent) {
  std::stable_sort(durations.begin(), durations.end(),
                   [](const Duration& a, const Duration& b) { return a.ms < b.ms; });
  const size_t rank = (percent * durations.size() + 99) / 100;
  return durations.at(rank - 1).text;
}

// The line of the scenario `scenario` in the source file `file` (relative to the project)
// where the call `call` that holds `needle` starts: the first line after the scenario's
// definition that holds `needle`, or the closest line before it that holds `call`.
std::string place_of(const std::string& file, const std::string& scenario,
                     const std::string& needle, const std::string& call) {
  const fs::path path = fs::path(SOURCE_DIR) / file;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t at = 0;
  while (at < lines.size() &&
         lines[at].find("PRIMER_SCENARIO(" + scenario + ")") == std::string::npos) {
    ++at;
  }
  while (at < lines.size() && lines[at].find(needle) == std::string::npos) ++at;
  while (at > 0 && at < lines.size() && lines[at].find(call) == std::string::npos) --at;
  EXPECT_LT(at, lines.size()) << needle << " in " << path;
  // As the suite names it: by its path in the project.
  return file + ":" + std::to_string(at + 1);
}

INSTANTIATE_TEST_SUITE_P(Spellings, HelpTest,
                         testing::Values("--help", "-h", "-?", "/?", "--gtest_help"),
                         [](const auto& info) { return std::to_string(info.index); });

// After its scenarios a suite sums up every run on one line and at the root of its reports,
// in figures that agree with the durations each scenario reports.
TEST(Summary, LineAndReportRootAgreeWithEveryRunsDuration) {
  const SuiteRun run = run_suite(ConformanceCase{"summary", "", "", {}});
  ASSERT_TRUE(run.reported) << what_the_suite_did(run);
  std::vector<Duration> all;
  std::map<std::string, std::vector<Duration>> by_scenario;
  for (const auto& [name, verdict] : run.verdicts) {
    ASSERT_TRUE(verdict.passed) << name << ": " << verdict.message;
    const std::string scenario = name.substr(name.find('.') + 1);
    by_scenario[scenario] = durations_in(verdict.properties.at("hook_check_ms"));
    all.insert(all.end(), by_scenario[scenario].begin(), by_scenario[scenario].end());
  }
  ASSERT_EQ(all.size(), 8u);
  const std::string median = percentile_of(all, 50);
  const std::string p95 = percentile_of(all, 95);
  const std::string max = percentile_of(all, 100);
  const std::map<std::string, std::string> root = {{"hook_check_runs", "8"},
                                                   {"hook_check_median_ms", median},
                                                   {"hook_check_p95_ms", p95},
                                                   {"hook_check_max_ms", max},
                                                   {"latency_clock", "own time"}};
  std::map<std::string, std::string> figures = run.root;
  figures.erase("zub_under_test");
  figures.erase("zub_chosen");
  EXPECT_EQ(figures, root);

  const std::string out(run.child.out.view());
  const std::string head = "\nzub hook-check: 8 runs; own time median " + median + " ms, p95 " +
                           p95 + " ms, max " + max + " ms (slowest: ";
  const size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  const size_t end = out.find(")\n", at);
  ASSERT_NE(end, std::string::npos) << out;
  // The slowest run is named by its scenario and its place among that scenario's runs.
  const std::string slowest = out.substr(at + head.size(), end - at - head.size());
  const size_t comma = slowest.find(", run ");
  ASSERT_NE(comma, std::string::npos) << slowest;
  const std::vector<Duration>& runs = by_scenario[slowest.substr(0, comma)];
  const size_t k = std::stoul(slowest.substr(comma + 6));
  ASSERT_TRUE(k >= 1 && k <= runs.size()) << slowest;
  EXPECT_EQ(runs[k - 1].text, max) << slowest;
  // It comes after the scenarios and before GoogleTest's own totals.
  EXPECT_LT(out.rfind("[       OK ]"), at);
  EXPECT_GT(out.find("[==========] 7 tests"), at);
}

// The XML report carries the same figures on its root element.
TEST(Summary, XmlReportRootCarriesTheLineFigures) {
  ScratchDir reports;
  const fs::path xml = reports.path() / "report.xml";
  const SuiteRun run = run_suite(ConformanceCase{
      "summary_xml", "", "", {}, Zub::fault_double, {"--gtest_output=xml:" + xml.string()}});
  ASSERT_TRUE(run.child.status.success()) << what_the_suite_did(run);
  std::ifstream in(xml);
  const std::string report((std::istreambuf_iterator<char>(in)), {});
  const size_t root = report.find("<testsuites ");
  ASSERT_NE(root, std::string::npos) << report;
  const std::string element = report.substr(root, report.find('>', root) - root);
  const auto attribute = [&](const std::string& name) {
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string("(none)");
    const size_t start = at + name.size() + 3;
    return element.substr(start, element.find('"', start) - start);
  };
  const std::string line = "zub hook-check: " + attribute("hook_check_runs") + " runs; " +
                           attribute("latency_clock") + " median " +
                           attribute("hook_check_median_ms") + " ms, p95 " +
                           attribute("hook_check_p95_ms") + " ms, max " +
                           attribute("hook_check_max_ms") + " ms (slowest: ";
  EXPECT_EQ(attribute("hook_check_runs"), "8") << element;
  EXPECT_NE(run.child.out.view().find(line), std::string::npos) << element << "\n"
                                                                << what_the_suite_did(run);
}

// A failure names the scenario's own source file and the line of the check or step that
// failed, on the console and in both reports.
struct PlaceCase {
  const char* description;
  ConformanceCase suite;  // runs the one scenario `scenario`, which fails
  std::string scenario;
  std::string file;    // the scenario's source, relative to the project
  std::string needle;  // a text of the call that failed
  std::string call;    // how that call starts
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.description;
}

class FailurePlaceTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(FailurePlaceTest, ConsoleAndReportsNameTheLineOfTheFailedCheck) {
  const PlaceCase& c = GetParam();
  const std::string where = place_of(c.file, c.scenario, c.needle, c.call);
  ConformanceCase json = c.suite;
  json.args.push_back("--gtest_filter=primer_first_run." + c.scenario);
  json.runs = {c.scenario};
  const SuiteRun run = run_suite(json);
  const Verdict& verdict = run.verdicts.at("primer_first_run." + c.scenario);
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.where, where) << verdict.message;
  EXPECT_NE(run.child.out.view().find(where + ": Failure\n"), std::string::npos)
      << what_the_suite_did(run);

  ScratchDir reports;
  const fs::path xml_path = reports.path() / "report.xml";
  ConformanceCase xml = json;
  xml.args.push_back("--gtest_output=xml:" + xml_path.string());
  const SuiteRun xml_run = run_suite(xml);
  std::ifstream in(xml_path);
  const std::string report((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(report.find("<failure message=\"" + where + "&#x0A;Failed&#x0A;"), std::string::npos)
      << report;
  EXPECT_NE(report.find("<![CDATA[" + where + "\nFailed\n"), std::string::npos) << report;
}

const PlaceCase kPlaceCases[] = {
    {"failed_expectation", ConformanceCase{"offers_when_primed", "always_offer", "", {}}, kPresent,
     "scenarios/primer_first_run/suppression.cpp", "already-primed run must NOT emit primer",
     "expect("},
    // The message on the line after the check's start: the check's first line is named.
    {"failed_expectation_over_two_lines", ConformanceCase{"wraps", "wrap_zub_messages", "", {}},
     kFirstInstall, "scenarios/primer_first_run/emission.cpp",
     "primer must NOT be wrapped in <zub_messages>", "expect("},
    {"failed_equality", ConformanceCase{"rewrites", "rewrite_newline", "", {}}, kPresent,
     "scenarios/primer_first_run/suppression.cpp", "expect_equal(", "expect_equal("},
    {"run_that_cannot_start", ConformanceCase{"no_zub", "", "", {}, Zub::missing}, kFirstInstall,
     "scenarios/primer_first_run/emission.cpp", "run_hook_check(", "run_hook_check("},
    {"scratch_directory_that_cannot_be_made",
     ConformanceCase{"no_tmpdir",
                     "",
                     "",
                     {},
                     Zub::fault_double,
                     {},
                     kAllScenarios,
                     {{"TMPDIR", "/nonexistent/tmp"}}},
     kSubagent, "scenarios/primer_first_run/suppression.cpp", "const ScenarioScope scope;",
     "ScenarioScope"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailurePlaceTest, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.description); });

// The silent path held to its budget: a double that is slow on 5 of 50 silent runs (1.5 s
// each, far over the default 1000 ms) fails the budget scenario alone, and passes with a
// larger budget or none. These judge the double; its margins are wide.
// How much longer a slow silent run of the fault double takes: ZUB_FAULT_ARG's default.
constexpr double kSlowRunMs = 1500;

// Whether a figure of the budget scenario shows a slow run of `slow_run_ms`: it is the run's
// own time, which is measured from samples and floors, so a run that computes for 1.5 s in
// processes that share the CPUs can show a few milliseconds less. A tenth of it is far more
// than that, and leaves a 1.5 s run far over the 1000 ms budget.
bool shows_a_slow_run(const std::string& figure, double slow_run_ms = kSlowRunMs) {
  return std::stod(figure) >= 0.9 * slow_run_ms;
}

struct BudgetCase {
  const char* description;
  std::vector<std::string> args;
  std::vector<EnvOp> env;
  std::string refused_budget;   // the budget in the failure message; empty: the scenario passes
  bool every_scenario = false;  // run both suites whole, not only the budget scenario
  int slow_every = 10;          // ZUB_FAULT_EVERY: the first silent run and every Nth after it
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
  *os << c.description;
}

// The figures of the budget scenario's 50 silent runs, as its report gives them.
struct BudgetFigures {
  std::string median, p95, max;
};

// The figures are those of the 50 durations the scenario reports as hook_check_ms (own time),
// whatever the verdict; its wall figures are those of hook_check_wall_ms, never less.
BudgetFigures budget_figures(const Verdict& verdict) {
  const std::vector<Duration> durations = durations_in(verdict.properties.at("hook_check_ms"));
  const std::vector<Duration> walls = durations_in(verdict.properties.at("hook_check_wall_ms"));
  EXPECT_EQ(durations.size(), 50u);
  EXPECT_EQ(walls.size(), 50u);
  for (size_t i = 0; i < std::min(durations.size(), walls.size()); ++i) {
    EXPECT_LE(durations[i].ms, walls[i].ms) << "run " << i + 1;
  }
  const BudgetFigures figures{percentile_of(durations, 50), percentile_of(durations, 95),
                              percentile_of(durations, 100)};
  EXPECT_EQ(verdict.properties.at("silent_p50_ms"), figures.median);
  EXPECT_EQ(verdict.properties.at("silent_p95_ms"), figures.p95);
  EXPECT_EQ(verdict.properties.at("silent_max_ms"), figures.max);
  EXPECT_EQ(verdict.properties.at("silent_clock"), kClock);
  EXPECT_EQ(verdict.properties.at("silent_wall_p50_ms"), percentile_of(walls, 50));
  EXPECT_EQ(verdict.properties.at("silent_wall_p95_ms"), percentile_of(walls, 95));
  EXPECT_EQ(verdict.properties.at("silent_wall_max_ms"), percentile_of(walls, 100));
  return figures;
}

// The budget scenario passed, or failed (at its fail( line) with the budget message for
// `refused_budget` filled with `figures`.
void expect_budget_verdict(const Verdict& verdict, const BudgetFigures& figures,
                           const std::string& refused_budget) {
  if (refused_budget.empty()) {
    EXPECT_TRUE(verdict.passed) << verdict.message;
    return;
  }
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(verdict.message, "silent runs must stay within the latency budget of " +
                                 refused_budget + " ms; p95 was " + figures.p95 +
                                 " ms over 50 runs (median " + figures.median + " ms, max " +
                                 figures.max + " ms)");
  EXPECT_EQ(verdict.where, place_of("scenarios/primer_host_conditions/host_conditions.cpp", kBudget,
                                    "silent runs must stay within", "fail("));
}

class LatencyBudgetTest : public testing::TestWithParam<BudgetCase> {};

TEST_P(LatencyBudgetTest, SlowSilentPathFailsOnlyTheBudgetItExceeds) {
  const BudgetCase& c = GetParam();
  ConformanceCase host{c.description, "slow_silent", "", {}};
  host.args = c.args;
  host.env = c.env;
  host.env.push_back({"ZUB_FAULT_EVERY", std::to_string(c.slow_every)});
  host.runs = kHostScenarios;
  if (!c.every_scenario) {
    host.args.push_back(std::string("--gtest_filter=primer_host_conditions.") + kBudget);
    host.runs = {kBudget};
  }
  const SuiteRun run = run_suite(host, kHostSuite);
  ASSERT_EQ(run.verdicts.size(), host.runs.size()) << what_the_suite_did(run);
  const Verdict& verdict = run.verdicts.at(std::string("primer_host_conditions.") + kBudget);

  const BudgetFigures figures = budget_figures(verdict);
  // The double did sleep: on 5 of 50 runs that is the p95, on 2 of 50 only the max (a cold
  // start or a hiccup, which the budget forgives).
  EXPECT_TRUE(shows_a_slow_run(figures.max)) << figures.max;
  if (50 / c.slow_every >= 3) {
    EXPECT_TRUE(shows_a_slow_run(figures.p95)) << figures.p95;
  } else {
    EXPECT_LT(std::stod(figures.p95), 1000.0) << figures.p95;
  }
  expect_budget_verdict(verdict, figures, c.refused_budget);
  std::map<std::string, std::string> failures;
  if (!c.refused_budget.empty()) failures[kBudget] = verdict.message;
  expect_verdicts(run, "primer_host_conditions", host.runs, failures);
  EXPECT_EQ(run.child.status.success(), c.refused_budget.empty()) << what_the_suite_did(run);
  EXPECT_TRUE(run.survivors.empty()) << testing::PrintToString(run.survivors);
  EXPECT_TRUE(run.leftovers.empty()) << testing::PrintToString(run.leftovers);
  if (!c.every_scenario) return;

  // The seven do not judge speed: the double's slow silent runs pass them all.
  const SuiteRun seven = run_suite(host);
  ASSERT_EQ(seven.verdicts.size(), kAllScenarios.size()) << what_the_suite_did(seven);
  expect_verdicts(seven, "primer_first_run", kAllScenarios, {});
  EXPECT_TRUE(seven.child.status.success()) << what_the_suite_did(seven);
}

// On a machine kept busy by more busy processes than it has CPUs, as a shared CI machine is,
// the budget judges the hook's own time: a sound zub written for Node passes it, and one that
// sleeps or computes for 1.5 s on every fifth (or tenth) silent run fails it with the exact
// message.
struct LoadedBudgetCase {
  const char* description;
  std::string fault;
  fs::path program;
  std::string refused_budget;  // empty: the scenario passes
  std::vector<EnvOp> env = {};
  int slow_every = 5;               // ZUB_FAULT_EVERY
  double slow_run_ms = kSlowRunMs;  // how long a slow run takes; 0: the double has none
};

void PrintTo(const LoadedBudgetCase& c, std::ostream* os) {
  *os << c.description;
}

class LoadedMachineBudgetTest : public testing::TestWithParam<LoadedBudgetCase> {};

TEST_P(LoadedMachineBudgetTest, BudgetJudgesTheHooksOwnTimeNotTheQueue) {
  const LoadedBudgetCase& c = GetParam();
  if (kClock != "own time") GTEST_SKIP() << "this kernel does not show waits for a CPU";
  ConformanceCase host{c.description, c.fault, "", {}};
  host.program = c.program;
  host.env = c.env;
  host.env.push_back({"ZUB_FAULT_EVERY", std::to_string(c.slow_every)});
  host.args = {std::string("--gtest_filter=primer_host_conditions.") + kBudget};
  host.runs = {kBudget};
  std::optional<SuiteRun> run;
  {
    const testing_support::MachineLoad busy(testing_support::MachineLoad::more_than_the_cpus());
    run.emplace(run_suite(host, kHostSuite));
  }
  ASSERT_EQ(run->verdicts.size(), 1u) << run->child.out.view();
  const Verdict& verdict = run->verdicts.at(std::string("primer_host_conditions.") + kBudget);
  const BudgetFigures figures = budget_figures(verdict);
  // The double's slow runs happened, and are its p95.
  if (c.slow_run_ms > 0) {
    EXPECT_TRUE(shows_a_slow_run(figures.p95, c.slow_run_ms)) << figures.p95;
  }
  expect_budget_verdict(verdict, figures, c.refused_budget);
  EXPECT_TRUE(run->survivors.empty()) << testing::PrintToString(run->survivors);
  EXPECT_TRUE(run->leftovers.empty()) << testing::PrintToString(run->leftovers);
}

const LoadedBudgetCase kLoadedBudgetCases[] = {
    // Within the budget on its own time (0.6 s of computing on every tenth silent run), far
    // over it on the wall clock of a machine this busy: judged on wall time, it would fail.
    {"computes_within_the_budget_on_every_tenth_silent_run",
     "busy_silent",
     kFaultDouble,
     "",
     {{"ZUB_FAULT_ARG", "600"}},
     10,
     600},
    {"sleeps_on_every_fifth_silent_run", "slow_silent", kFaultDouble, "1000"},
    {"computes_on_every_fifth_silent_run", "busy_silent", kFaultDouble, "1000"},
    // One more process than there are CPUs, computing at once, wait for each other's CPUs:
    // slow on an idle machine too, 1.5 s on every tenth silent run.
    {"computes_in_more_processes_than_cpus_on_every_tenth_silent_run",
     "busy_silent",
     kFaultDouble,
     "1000",
     {{"ZUB_FAULT_WORKERS", std::to_string(testing_support::MachineLoad::more_than_the_cpus())},
      {"ZUB_FAULT_ARG",
       std::to_string(static_cast<int>(kSlowRunMs) *
                          (testing_support::MachineLoad::more_than_the_cpus() - 1) /
                          testing_support::MachineLoad::more_than_the_cpus() +
                      1)}},
     10},
};

INSTANTIATE_TEST_SUITE_P(Busy, LoadedMachineBudgetTest, testing::ValuesIn(kLoadedBudgetCases),
                         [](const auto& info) { return std::string(info.param.description); });

// A sound zub written for Node, whose start alone takes a good part of a CPU.
const LoadedBudgetCase kLoadedBudgetCasesInOtherLanguages[] = {
    {"sound_node_zub", "", kNodeDouble, "", {}, 5, 0},
};

INSTANTIATE_TEST_SUITE_P(OtherLanguages, LoadedMachineBudgetTest,
                         testing::ValuesIn(kLoadedBudgetCasesInOtherLanguages),
                         [](const auto& info) { return std::string(info.param.description); });

// A silent run that fails or offers fails its host scenario with the message of the seven's
// silent check (in the budget scenario numbered by the run).
struct SilentRunCase {
  const char* description;
  std::string fault;
  std::string message;
  std::string scenario = kBudget;  // the one scenario run
};

void PrintTo(const SilentRunCase& c, std::ostream* os) {
  *os << c.description;
}

class SilentRunTest : public testing::TestWithParam<SilentRunCase> {};

TEST_P(SilentRunTest, HostScenarioNamesTheSilentRunThatFailed) {
  const SilentRunCase& c = GetParam();
  ConformanceCase host{c.description, c.fault, "", {{c.scenario, c.message}}};
  host.args = {"--gtest_filter=primer_host_conditions." + c.scenario};
  host.runs = {c.scenario};
  const SuiteRun run = run_suite(host, kHostSuite);
  ASSERT_EQ(run.verdicts.size(), 1u) << what_the_suite_did(run);
  expect_verdicts(run, "primer_host_conditions", host.runs, host.failures);
  EXPECT_TRUE(run.survivors.empty()) << testing::PrintToString(run.survivors);
  EXPECT_TRUE(run.leftovers.empty()) << testing::PrintToString(run.leftovers);
}

const SilentRunCase kSilentRunCases[] = {
    {"offers_on_a_silent_run", "always_offer",
     "silent run 1: already-primed run must NOT emit primer; got: " + L},
    {"fails_on_a_silent_run", "fail_when_primed", "silent run 1: exit non-zero: exit status: 3"},
    {"offers_escaped_on_a_silent_run", "always_offer_escaped",
     "silent run 1: already-primed run must NOT emit primer; got: " + kEscapedLine},
    // Sixteen runs at once that each kill their reaper: each is taken in and said, and no
    // other run's reaper is taken for what they left.
    {"kills_its_reaper_in_concurrent_runs", "kill_reaper",
     "zub hook-check run was cut short: the run's reaper was killed by signal 9 while the run "
     "was going on",
     kConcurrent},
    {"offers_escaped_to_a_host_sized_subagent", "always_offer_escaped",
     "subagent invocation with a host-sized payload must NOT emit primer; got: " + kEscapedLine,
     kHostSubagent},
};

INSTANTIATE_TEST_SUITE_P(Faults, SilentRunTest, testing::ValuesIn(kSilentRunCases),
                         [](const auto& info) { return std::string(info.param.description); });

const BudgetCase kBudgetCases[] = {
    {"over_the_default_budget", {}, {}, "1000", true},
    {"within_a_budget_given_by_flag", {"--primer_latency_budget_ms=5000"}, {}, ""},
    {"within_a_budget_given_by_variable", {}, {{"PRIMER_LATENCY_BUDGET_MS", "5000"}}, ""},
    {"budget_flag_wins_over_its_variable",
     {"--primer_latency_budget_ms=1200"},
     {{"PRIMER_LATENCY_BUDGET_MS", "5000"}},
     "1200"},
    {"budget_turned_off", {"--primer_latency_budget_ms=0"}, {}, ""},
    {"two_slow_runs_in_fifty_stay_within_the_default_budget", {}, {}, "", false, 25},
};

INSTANTIATE_TEST_SUITE_P(SlowSilentPath, LatencyBudgetTest, testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace primer
