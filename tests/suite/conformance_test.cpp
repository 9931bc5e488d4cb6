// The built suite against fault doubles of `zub`: for each known fault, every scenario's
// verdict and exact failure message, read from the suite's own JSON report.
//
// Each case copies primer_first_run into a fresh folder beside the double (copied as `zub`),
// points TMPDIR at a fresh folder, runs the suite and requires that folder empty afterwards.
#include "child_process.hpp"
#include "hook.hpp"
#include "primer.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace primer {
namespace {

namespace fs = std::filesystem;

const fs::path kSuite = SUITE_PATH;
const fs::path kFaultDouble = FAULT_DOUBLE_PATH;

constexpr const char* kFirstInstall = "first_install_emits_primer_and_writes_sentinel";
constexpr const char* kNoPerch = "no_sentinel_first_install_does_not_require_perch";
constexpr const char* kVerbatim = "primer_body_contains_verbatim_blurb";
constexpr const char* kSecond = "second_invocation_does_not_re_prompt";
constexpr const char* kPresent = "sentinel_present_no_emit";
constexpr const char* kSubagent = "subagent_invocation_skips_primer";
constexpr const char* kEcho = "zub_echo_commune_guard_skips_emission";
const std::set<std::string> kAllScenarios = {kFirstInstall, kNoPerch,  kVerbatim, kSecond,
                                             kPresent,      kSubagent, kEcho};

// What stands beside the suite as `zub`.
enum class Zub { fault_double, missing, not_executable };

struct ConformanceCase {
  const char* description;
  std::string fault;      // ZUB_FAULT
  std::string fault_arg;  // ZUB_FAULT_ARG
  // Scenario name -> exact failure message; every other scenario that runs must pass.
  std::map<std::string, std::string> failures;
  Zub zub = Zub::fault_double;
  std::vector<std::string> args = {};
  std::set<std::string> runs = kAllScenarios;  // the scenarios the report must list
};

void PrintTo(const ConformanceCase& c, std::ostream* os) {
  *os << c.description;
}

// GoogleTest writes each byte >= 0x80 of a JSON string as its own \u00XX: turn those code
// points back into the bytes they stand for.
std::string gtest_json_bytes(const std::string& decoded) {
  std::string bytes;
  for (size_t i = 0; i < decoded.size(); ++i) {
    const auto b = static_cast<unsigned char>(decoded[i]);
    if (b < 0x80) {
      bytes += static_cast<char>(b);
    } else {  // U+0080..U+00FF arrive as C2/C3 followed by one continuation byte
      bytes += static_cast<char>(((b & 0x03) << 6) | (decoded[++i] & 0x3F));
    }
  }
  return bytes;
}

struct Verdict {
  bool passed;
  std::string message;  // the scenario's own failure message
};

struct SuiteRun {
  ChildOutput child;
  std::map<std::string, Verdict> verdicts;
  std::vector<std::string> leftovers;  // entries left in TMPDIR
};

SuiteRun run_suite(const ConformanceCase& c) {
  std::signal(SIGPIPE, SIG_IGN);
  ScratchDir work;
  const fs::path bin = work.path() / "bin";
  const fs::path tmpdir = work.path() / "tmp";
  fs::create_directories(bin);
  fs::create_directories(tmpdir);
  fs::copy_file(kSuite, bin / "primer_first_run");
  if (c.zub != Zub::missing) fs::copy_file(kFaultDouble, bin / "zub");
  if (c.zub == Zub::not_executable) {
    fs::permissions(bin / "zub", fs::perms::owner_read | fs::perms::owner_write);
  }
  const fs::path report = work.path() / "report.json";

  std::vector<std::string> argv = {(bin / "primer_first_run").string(),
                                   "--gtest_output=json:" + report.string()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  std::vector<std::string> environment = current_environment();
  apply_env_ops(environment, {{"TMPDIR", tmpdir.string()},
                              {"ZUB_FAULT", c.fault},
                              {"ZUB_FAULT_ARG", c.fault_arg},
                              {"GTEST_FILTER", std::nullopt},
                              {"GTEST_OUTPUT", std::nullopt}});
  SuiteRun run;
  run.child = run_to_completion(argv[0], argv, environment, "");

  std::ifstream in(report);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_discarded()) {
    for (const auto& suite : doc["testsuites"]) {
      for (const auto& test : suite["testsuite"]) {
        Verdict verdict{!test.contains("failures"), ""};
        if (!verdict.passed) {
          const std::string failure =
              gtest_json_bytes(test["failures"][0]["failure"].get<std::string>());
          const size_t at = failure.find("\nFailed\n");
          verdict.message = at == std::string::npos ? failure : failure.substr(at + 8);
        }
        run.verdicts[suite["name"].get<std::string>() + "." + test["name"].get<std::string>()] =
            verdict;
      }
    }
  }
  for (const auto& entry : fs::directory_iterator(tmpdir)) {
    run.leftovers.push_back(entry.path().filename());
  }
  return run;
}

class ConformanceTest : public testing::TestWithParam<ConformanceCase> {};

TEST_P(ConformanceTest, EveryScenarioGivesTheExpectedVerdictAndMessage) {
  const ConformanceCase& c = GetParam();
  const SuiteRun run = run_suite(c);

  std::set<std::string> listed;
  for (const auto& [name, verdict] : run.verdicts) listed.insert(name);
  std::set<std::string> expected_listed;
  for (const std::string& name : c.runs) expected_listed.insert("primer_first_run." + name);
  ASSERT_EQ(listed, expected_listed) << run.child.out << run.child.err;

  bool any_failure = false;
  for (const std::string& name : c.runs) {
    const Verdict& verdict = run.verdicts.at("primer_first_run." + name);
    const auto expected = c.failures.find(name);
    if (expected == c.failures.end()) {
      EXPECT_TRUE(verdict.passed) << name << " failed with: " << verdict.message;
    } else {
      any_failure = true;
      EXPECT_FALSE(verdict.passed) << name << " passed";
      EXPECT_EQ(verdict.message, expected->second) << name;
    }
  }
  EXPECT_EQ(run.child.status.success(), !any_failure) << debug_form(run.child.status);
  EXPECT_TRUE(run.leftovers.empty()) << "left in TMPDIR: " << testing::PrintToString(run.leftovers);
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
const std::string kEscapedLine = replaced(L, "<", "\\u003c");
const std::string kNoContextLine = R"({"hookSpecificOutput":{"hookEventName":"PreToolUse"}})";

const ConformanceCase kCases[] = {
    {"correct_command", "", "", {}},
    {"flood_both_pipes_before_reading", "flood", "", {}},
    {"never_offers",
     "never_offer",
     "",
     {{kFirstInstall, "expected PreToolUse additionalContext envelope; stdout= stderr="},
      {kNoPerch, "perch-less first install MUST still emit the primer; stdout="},
      {kVerbatim, "expected PreToolUse envelope; stdout="},
      {kSecond, "first invocation must emit primer; got: "}}},
    {"always_offers",
     "always_offer",
     "",
     {{kSecond, "second invocation must NOT re-prompt; got: " + L},
      {kPresent, "already-primed run must NOT emit primer; got: " + L},
      {kSubagent, "subagent must NOT see primer (RHW-06); got: " + L},
      {kEcho, "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: " + L}}},
    {"nonzero_exit_with_output",
     "nonzero_exit",
     "",
     {{kFirstInstall, "exit non-zero: exit status: 3 stderr=failing on purpose\n stdout=" + L},
      {kNoPerch, "exit non-zero: exit status: 3"},
      {kVerbatim, "exit non-zero: exit status: 3"},
      {kSecond, "assertion failed: out1.status.success()"},
      {kPresent, "exit non-zero: exit status: 3"},
      {kSubagent, "exit non-zero: exit status: 3"},
      {kEcho, "exit non-zero: exit status: 3"}}},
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
     {{kSecond, "second invocation must NOT re-prompt; got: " + kFffd + " <qor-primer>\n"},
      {kPresent, "already-primed run must NOT emit primer; got: " + kFffd + " <qor-primer>\n"},
      {kSubagent, "subagent must NOT see primer (RHW-06); got: " + kFffd + " <qor-primer>\n"},
      {kEcho,
       "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: " + kFffd + " <qor-primer>\n"}}},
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
    {"marker_escaped_in_json",
     "escaped_marker",
     "",
     {{kSecond, "first invocation must emit primer; got: " + kEscapedLine}}},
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
};

INSTANTIATE_TEST_SUITE_P(Faults, ConformanceTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.description); });

// The lookup message names the path tried, which depends on the case's folder.
TEST(Conformance, NoZubBesideTheSuiteAbortsEveryScenarioWithTheLookupMessage) {
  const SuiteRun run = run_suite(ConformanceCase{"no_zub", "", "", {}, Zub::missing});
  ASSERT_EQ(run.verdicts.size(), kAllScenarios.size());
  for (const auto& [name, verdict] : run.verdicts) {
    EXPECT_FALSE(verdict.passed) << name;
    EXPECT_TRUE(verdict.message.starts_with("zub binary must be built: cannot locate \""))
        << verdict.message;
    EXPECT_TRUE(verdict.message.ends_with("/bin/zub\": No such file or directory (os error 2)"))
        << verdict.message;
  }
  EXPECT_FALSE(run.child.status.success());
  EXPECT_TRUE(run.leftovers.empty());
}

}  // namespace
}  // namespace primer
