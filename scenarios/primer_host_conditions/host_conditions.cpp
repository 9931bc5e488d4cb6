// The primer under the conditions of a real host: the hook runs before every tool call, often
// several at once, and its payload is the whole tool call (a file write carries the file), a
// payload that may reach it in small pieces. The contract is the one the seven scenarios hold
// `zub hook-check` to; these scenarios only change the conditions, and hold the silent path,
// which a host takes on almost every tool call, to a latency budget.
#include "checks.hpp"
#include "envelope.hpp"
#include "folder_snapshot.hpp"
#include "hook_check.hpp"
#include "latency.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "scenario_properties.hpp"
#include "scenario_setup.hpp"
#include "sentinel.hpp"
#include "suite_limits.hpp"
#include "suite_options.hpp"
#include "text.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace primer {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 10;
constexpr int kRunsAtOnce = 16;
constexpr int kSilentRuns = 50;

// `count` runs of `zub hook-check` in `dir` with `payload`, overlapping as much as the machine
// allows: every child has started and waits on its standard input before any payload byte is
// written. Returns the outputs in run order; rethrows the first abort, in run order, once
// every run has ended.
std::vector<CapturedOutput> run_together(const fs::path& dir, const fs::path& working_dir,
                                         std::string_view payload, int count,
                                         const EnvPairs& extra_pairs = {}, SourcePlace where = {}) {
  // A run that never started does not hold the others back: it leaves.
  StartTogether all_started(static_cast<size_t>(count));
  std::vector<std::optional<CapturedOutput>> outputs(count);
  std::vector<std::exception_ptr> aborts(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      StartTogether::Place place(all_started);
      RunOptions options;
      options.wait_until_reading = true;
      options.together = &place;
      options.working_dir = working_dir;
      try {
        outputs[i] = run_hook_check(dir, payload, extra_pairs, options, where);
      } catch (...) {
        aborts[i] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& abort : aborts) {
    // A run that failed to start or end is reported at the scenario line that asked for it.
    if (abort) located(where, [&] { std::rethrow_exception(abort); });
  }
  std::vector<CapturedOutput> done;
  for (std::optional<CapturedOutput>& output : outputs) done.push_back(std::move(*output));
  return done;
}

// About 1 MiB of a file's text, many lines, with non-ASCII characters and every kind of
// character that JSON must escape.
std::string file_content() {
  std::string content;
  for (int line = 0; content.size() < (1u << 20); ++line) {
    content += "line " + std::to_string(line) +
               ": caf\xC3\xA9 \xE2\x98\x95 \xF0\x9F\x93\x9D \"quoted\" back\\slash\ttab \x01\x1f"
               " </script> \xE2\x80\xA8 end\r\n";
  }
  return content;
}

// The members every PreToolUse payload of a host carries, for session `session` and a call
// of `tool_name` with `tool_input`; the caller adds what its call carries besides.
nlohmann::ordered_json pre_tool_use_payload(const std::string& session,
                                            const std::string& tool_name,
                                            nlohmann::ordered_json tool_input) {
  nlohmann::ordered_json payload;
  payload["session_id"] = session;
  payload["transcript_path"] = "/home/user/.host/projects/demo/" + session + ".jsonl";
  payload["cwd"] = "/home/user/demo";
  payload["permission_mode"] = "default";
  payload["hook_event_name"] = "PreToolUse";
  payload["tool_name"] = tool_name;
  payload["tool_input"] = std::move(tool_input);
  return payload;
}

// A PreToolUse payload as a host sends it for a file write, with one member the contract
// does not know; a subagent's carries `agent_id` too.
std::string host_sized_payload(bool subagent) {
  nlohmann::ordered_json payload = pre_tool_use_payload(
      "sess-host-sized", "Write",
      {{"file_path", "/home/user/demo/notes.md"}, {"content", file_content()}});
  payload["host_extensions"] = {{"nested", {{"level", 2}, {"flags", {true, false, nullptr}}}},
                                {"list", {1, "two", {{"three", 3}}}}};
  if (subagent) payload["agent_id"] = "sub-host";
  return payload.dump();
}

// A PreToolUse payload as a host sends it for a shell tool call: a few KiB, less than one
// atomic pipe write, so that it reaches the command whole however the command reads.
std::string shell_call_payload() {
  std::string script = "set -euo pipefail\n";
  for (int step = 0; script.size() < 2800; ++step) {
    script += "printf '%s\\n' \"step " + std::to_string(step) +
              ": r\u00e9sum\u00e9 \u2615\" | tee -a \"$HOME/build.log\" && "
              "grep -c step \"$HOME/build.log\" >/dev/null\n";
  }
  return pre_tool_use_payload("sess-silent-budget", "Bash",
                              {{"command", script},
                               {"description", "Build the demo and count its steps"},
                               {"timeout", 120000}})
      .dump();
}

// The user's project, where a host runs the hook: a folder of `dir` with a space and letters
// beyond ASCII in its name, a git repository with a file of its own. The hook must write
// nothing there.
struct UserProject {
  explicit UserProject(const fs::path& dir) : path(dir / "demo project Čapek") {
    make_folder(path);
    make_folder(path / ".git");
    make_folder(path / ".git" / "objects");
    make_folder(path / ".git" / "refs");
    put_scenario_file(path / ".git" / "HEAD", "ref: refs/heads/main\n");
    put_scenario_file(path / "README.md", "# demo\n");
  }

  // The options of a run in this project.
  RunOptions options() const {
    RunOptions in_project;
    in_project.working_dir = path;
    return in_project;
  }

  fs::path path;
};

// A run of the hook in the scenario's own project folder.
CapturedOutput run_in_project(const UserProject& project, const fs::path& dir,
                              std::string_view payload, const EnvPairs& extra_pairs = {},
                              SourcePlace where = {}) {
  return run_hook_check(dir, payload, extra_pairs, project.options(), where);
}

// Aborts with "WHAT must leave the KIND usable by its owner; "SHOWN" has mode NNN" when
// `path` is there and its owner may not read and write it (and, for a folder, enter it):
// whoever runs the suite, root included, for whom no mode bit stops anything. A bit that the
// umask the runs were given takes away is the suite's doing, not the program's.
void expect_usable_by_owner(const fs::path& path, const std::string& what, const char* kind,
                            const std::string& shown_as, SourcePlace where = {}) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  const mode_t needed = (S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR) & ~current_umask();
  if ((st.st_mode & needed) == needed) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 07777));
  fail(what + " must leave the " + kind + " usable by its owner; " + debug_form(shown_as) +
           " has mode " + mode,
       where);
}

// The sentinel in the plugin home `dir` (QOR_HOME), as expect_usable_by_owner checks it.
void expect_sentinel_usable(const fs::path& dir, const std::string& what, SourcePlace where = {}) {
  expect_usable_by_owner(sentinel_path(dir), what, "sentinel",
                         "$QOR_HOME/" + sentinel_path(dir).filename().string(), where);
}

// A run that must offer: it exits 0 and answers with a PreToolUse envelope whose context
// carries the primer. `what` starts each message. Reported at the caller's line.
void expect_offered(const CapturedOutput& out, const std::string& what, SourcePlace where = {}) {
  const DecodedText stdout_text = out.stdout_text();
  const DecodedText stderr_text = out.stderr_text();
  expect({out.status.success(), where}, what + ": exit non-zero: {:?} stderr={} stdout={}",
         debugged(out.status), shown(stderr_text), shown(stdout_text));
  const std::optional<std::string> primer = extract_additional_context(stdout_text);
  expect({primer && contains(*primer, kPrimerMarker), where},
         what + " must emit primer; got: stdout={} stderr={}", shown(stdout_text),
         shown(stderr_text));
}

// Aborts with `tmpl`, its "{:?}" filled with a fresh read of the sentinel in `dir`, unless the
// sentinel there holds the override version. Reported at the caller's line.
void expect_recorded(const fs::path& dir, std::string_view tmpl, SourcePlace where = {}) {
  const std::optional<std::string> sentinel = read_sentinel_file(dir);
  expect({sentinel && contains(*sentinel, kOverrideVersion), where}, tmpl,
         debugged(read_sentinel_file(dir)));
}

// A first run that must offer: it exits 0, answers with a PreToolUse envelope whose context
// carries the primer, and records the override version. `what` starts each message.
void expect_first_run_offered(const fs::path& dir, const CapturedOutput& out,
                              const std::string& what, SourcePlace where = {}) {
  expect_offered(out, what, where);
  expect_sentinel_usable(dir, what, where);
  expect_recorded(dir, what + ": sentinel must contain override version; got: {:?}", where);
}

// The folders of a user's machine, apart, in `dir`, each named with a blank and letters beyond
// ASCII in its last part, as a real home often is: the user's home, the plugin home (the
// plugin's state; on a new machine it does not exist yet) and the plugin root (where the host
// installed the plugin, with its files).
struct HomesApart {
  enum class PluginHome { there, not_yet };

  HomesApart(const fs::path& dir, PluginHome plugin_home_is)
      : home(dir / "José Núñez"),
        plugin_home(dir / "qor state Zoë"),
        plugin_root(dir / "plugin root Ångström") {
    make_folder(home);
    make_folder(plugin_root);
    if (plugin_home_is == PluginHome::there) make_folder(plugin_home);
    put_scenario_file(plugin_root / "plugin.json", "{\"name\":\"qor\",\"version\":\"9.9.9\"}\n");
  }

  // What a host gives the hook: each variable its own folder.
  EnvPairs pairs() const {
    return {{"HOME", home.string()},
            {"USERPROFILE", home.string()},
            {"QOR_HOME", plugin_home.string()},
            {"CLAUDE_PLUGIN_ROOT", plugin_root.string()}};
  }

  fs::path home, plugin_home, plugin_root;
};

}  // namespace
}  // namespace primer

using namespace primer;

// Parallel tool calls start the hook several times at once: one first run offers.
PRIMER_SCENARIO(concurrent_first_runs_offer_primer_once) {
  const ScenarioScope scope;
  for (int round = 1; round <= kRounds; ++round) {
    const fs::path dir = scope.tmp.path() / ("round-" + std::to_string(round));
    make_folder(dir);
    const UserProject project(dir);
    const std::vector<CapturedOutput> outputs =
        run_together(dir, project.path, R"({"session_id":"sess-parallel"})", kRunsAtOnce);
    int offered = 0;
    for (const CapturedOutput& out : outputs) {
      expect(out.status.success(), "concurrent run exit non-zero: {:?}", debugged(out.status));
    }
    expect_sentinel_usable(dir, "concurrent first runs");
    for (const CapturedOutput& out : outputs) offered += offered_primer(out);
    if (offered != 1) {
      fail("concurrent first runs must offer the primer exactly once; " + std::to_string(offered) +
           " of " + std::to_string(kRunsAtOnce) + " runs offered it (round " +
           std::to_string(round) + ")");
    }
    const std::optional<std::string> sentinel = read_sentinel_file(dir);
    expect(sentinel && contains(*sentinel, kOverrideVersion),
           "sentinel must contain override version after concurrent first runs; got: {:?}",
           debugged(read_sentinel_file(dir)));
  }
}

// The whole tool call as the payload: more than a pipe holds, and members the contract does
// not know.
PRIMER_SCENARIO(host_sized_payload_offers_primer) {
  const ScenarioScope scope;
  const UserProject project(scope.tmp.path());
  const CapturedOutput out = run_in_project(project, scope.tmp.path(), host_sized_payload(false));
  expect_first_run_offered(scope.tmp.path(), out, "host-sized payload");
}

PRIMER_SCENARIO(host_sized_subagent_payload_stays_silent) {
  const ScenarioScope scope;
  const UserProject project(scope.tmp.path());
  const CapturedOutput out = run_in_project(project, scope.tmp.path(), host_sized_payload(true));
  expect(out.status.success(), "host-sized subagent payload: exit non-zero: {:?}",
         debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();
  expect(!offered_primer(out),
         "subagent invocation with a host-sized payload must NOT emit primer; got: {}",
         shown(stdout_text));
  expect_no_sentinel_written(
      scope.tmp.path(),
      "subagent invocation with a host-sized payload must not write sentinel; found: {:?}");
}

// A host that writes while it serialises: the payload arrives a few bytes at a time.
PRIMER_SCENARIO(payload_in_small_pieces_offers_primer) {
  const ScenarioScope scope;
  const UserProject project(scope.tmp.path());
  RunOptions options = project.options();
  // The first piece reaches a reader that already waits, as a host's would.
  options.wait_until_reading = true;
  options.pacing = InputPacing{1, 3, std::chrono::microseconds(1000)};
  const CapturedOutput out =
      run_hook_check(scope.tmp.path(), R"({"session_id":"sess-in-pieces"})", {}, options);
  expect_first_run_offered(scope.tmp.path(), out, "payload in small pieces");
}

// Hosts that write JSON lines end the payload with a newline.
PRIMER_SCENARIO(payload_ending_in_a_newline_offers_primer) {
  const ScenarioScope scope;
  const UserProject project(scope.tmp.path());
  const CapturedOutput out =
      run_in_project(project, scope.tmp.path(), "{\"session_id\":\"sess-newline\"}\n");
  expect_first_run_offered(scope.tmp.path(), out, "payload ending in a newline");
}

// The silent path runs before nearly every tool call the agent makes, one after another: each
// run must stay silent, and together they must stay within the latency budget.
PRIMER_SCENARIO(silent_runs_stay_within_latency_budget) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  write_sentinel_file(tmp.path(), kOverrideVersion);
  const UserProject project(tmp.path());
  const std::string payload = shell_call_payload();
  for (int run = 1; run <= kSilentRuns; ++run) {
    const std::string prefix = "silent run " + std::to_string(run) + ": ";
    const CapturedOutput out = run_in_project(project, tmp.path(), payload);
    expect(out.status.success(), prefix + "exit non-zero: {:?}", debugged(out.status));
    const DecodedText stdout_text = out.stdout_text();
    expect(!offered_primer(out), prefix + "already-primed run must NOT emit primer; got: {}",
           shown(stdout_text));
  }
  // The durations the runner measured and the report shows (hook_check_ms), nothing of ours:
  // each run's own time, so that a busy machine's queue for a CPU is not taken for the
  // hook's; its wall time where the kernel does not say how long it waited.
  const std::vector<RunTime> times = run_times(hook_runs());
  const JudgedTimes judged = judged_times(times);
  const LatencyFigures figures = latency_figures(judged.durations).value();
  const std::string median = format_ms(figures.median_ms);
  const std::string p95 = format_ms(figures.p95_ms);
  const std::string max = format_ms(figures.max_ms);
  record_scenario_property("silent_p50_ms", median);
  record_scenario_property("silent_p95_ms", p95);
  record_scenario_property("silent_max_ms", max);
  record_scenario_property("silent_clock", judged.clock);
  std::vector<std::chrono::nanoseconds> walls;
  for (const RunTime& time : times) walls.push_back(time.wall);
  const LatencyFigures wall = latency_figures(walls).value();
  record_scenario_property("silent_wall_p50_ms", format_ms(wall.median_ms));
  record_scenario_property("silent_wall_p95_ms", format_ms(wall.p95_ms));
  record_scenario_property("silent_wall_max_ms", format_ms(wall.max_ms));
  const std::chrono::milliseconds budget = suite_options().latency_budget;
  // Judged on the very figure the message shows, so that the two never disagree.
  const double shown_p95 = std::stod(p95);
  const bool within = budget.count() == 0 || shown_p95 <= static_cast<double>(budget.count());
  if (!within) {
    fail("silent runs must stay within the latency budget of " + std::to_string(budget.count()) +
         " ms; p95 was " + p95 + " ms over " + std::to_string(figures.runs) + " runs (median " +
         median + " ms, max " + max + " ms)");
  }
}

// On a user's machine the home, the plugin home and the plugin root are three folders. A first
// run records its offer in the plugin home and writes nothing in the other two (a sentinel in
// the home, or in the plugin root that the host replaces at each update, would offer the
// primer again); a second run stays silent.
PRIMER_SCENARIO(homes_apart_first_run_records_in_plugin_home) {
  const ScenarioScope scope;
  const HomesApart homes(scope.tmp.path(), HomesApart::PluginHome::there);
  const UserProject project(scope.tmp.path());
  const std::string payload = R"({"session_id":"sess-homes-apart"})";
  const FolderSnapshot home_before(homes.home), root_before(homes.plugin_root),
      project_before(project.path);
  const CapturedOutput first = run_in_project(project, scope.tmp.path(), payload, homes.pairs());
  expect_offered(first, "homes apart: first run");
  const std::string in_project = FolderSnapshot(project.path).changes_since(project_before, "");
  expect(in_project.empty(),
         "homes apart: the run wrote into the working directory (the user's project): {}",
         shown(in_project));
  expect_sentinel_usable(homes.plugin_home, "homes apart: first run");
  expect_recorded(homes.plugin_home,
                  "homes apart: sentinel must be written in the plugin home (QOR_HOME); got: {:?}");
  std::string written = FolderSnapshot(homes.home).changes_since(home_before, "$HOME/");
  const std::string in_root =
      FolderSnapshot(homes.plugin_root).changes_since(root_before, "$CLAUDE_PLUGIN_ROOT/");
  written += (written.empty() || in_root.empty() ? "" : ", ") + in_root;
  expect(written.empty(),
         "homes apart: first run must not write outside the plugin home; written: {}",
         shown(written));

  const CapturedOutput second = run_in_project(project, scope.tmp.path(), payload, homes.pairs());
  expect(second.status.success(), "homes apart: second run exit non-zero: {:?}",
         debugged(second.status));
  expect(!offered_primer(second), "homes apart: second run must NOT emit primer; got: {}",
         shown(second.stdout_text()));
  const std::string after_second = FolderSnapshot(project.path).changes_since(project_before, "");
  expect(after_second.empty(),
         "homes apart: the second run wrote into the working directory (the user's project): {}",
         shown(after_second));
}

// On a new machine the plugin home does not exist yet (its parent does, and so do the user's
// home and the plugin root, with the plugin's files), and the host may start several first
// runs at once: each ends well, the plugin home is made, exactly one offers, and the sentinel
// records it there.
PRIMER_SCENARIO(first_runs_on_a_new_machine_make_the_plugin_home_once) {
  const ScenarioScope scope;
  for (int round = 1; round <= kRounds; ++round) {
    const fs::path parent = scope.tmp.path() / ("round-" + std::to_string(round));
    make_folder(parent);
    const HomesApart homes(parent, HomesApart::PluginHome::not_yet);
    const UserProject project(parent);
    const fs::path& home = homes.plugin_home;
    const std::vector<CapturedOutput> outputs = run_together(
        parent, project.path, R"({"session_id":"sess-new-machine"})", kRunsAtOnce, homes.pairs());
    // A plugin home its owner cannot use is why the runs that came after its making failed.
    expect_usable_by_owner(home, "first runs on a new machine", "plugin home", "$QOR_HOME");
    for (const CapturedOutput& out : outputs) {
      expect(out.status.success(), "first run on a new machine exit non-zero: {:?}",
             debugged(out.status));
    }
    if (!fs::is_directory(home)) {
      fail(
          "first runs on a new machine must make the missing plugin home (QOR_HOME); it does not "
          "exist after round " +
          std::to_string(round));
    }
    int offered = 0;
    for (const CapturedOutput& out : outputs) offered += offered_primer(out);
    if (offered != 1) {
      fail("first runs on a new machine must offer the primer exactly once; " +
           std::to_string(offered) + " of " + std::to_string(kRunsAtOnce) +
           " runs offered it (round " + std::to_string(round) + ")");
    }
    expect_sentinel_usable(home, "first runs on a new machine");
    expect_recorded(home,
                    "first runs on a new machine: sentinel must contain override version in the "
                    "plugin home they made; got: {:?}");
  }
}
