// The scenarios in which `zub hook-check` must offer the primer: a first run answers with a
// PreToolUse envelope whose additionalContext carries the primer, and records the offer in
// the sentinel.
#include "envelope.hpp"
#include "hook_check.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "sentinel.hpp"
#include "text.hpp"

#include <optional>
#include <string>

namespace primer {
namespace {

// Looked for one by one in the primer's text; the order decides which missing command is reported
// first.
constexpr std::string_view kSlashCommands[] = {"/live",        "/clear", "/commune",
                                               "/list-agents", "/send",  "/signoff"};

// A text to look for and the message for when the check on it fails. The same type serves required
// and forbidden texts: the loop over the table decides which is meant. Each message is a format
// string whose single {} takes the whole primer, so a new entry needs exactly one placeholder.
struct TextCheck {
  std::string_view text;
  std::string_view message;
};

}  // namespace
}  // namespace primer

using namespace primer;

// Follows a first run from end to end: no sentinel before it, a successful exit, an unwrapped
// primer in the envelope, then a sentinel in the same directory that names the version.
PRIMER_SCENARIO(first_install_emits_primer_and_writes_sentinel) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  // Without this, a sentinel left from before would satisfy the check at the end even if the run
  // had written none.
  expect(!read_sentinel_file(tmp.path()).has_value(), "precondition: sentinel must be absent");

  const CapturedOutput out = run_hook_check(tmp.path(), R"({"session_id":"sess-perchless"})", {});
  // Both streams are decoded before the status is checked, because the failure message quotes
  // them.
  const DecodedText stdout_text = out.stdout_text();
  const DecodedText stderr_text = out.stderr_text();
  expect(out.status.success(), "exit non-zero: {:?} stderr={} stdout={}", debugged(out.status),
         shown(stderr_text), shown(stdout_text));

  const std::optional<std::string> primer = extract_additional_context(stdout_text);
  // The checks below dereference the optional, so this one has to come before them.
  expect(primer.has_value(), "expected PreToolUse additionalContext envelope; stdout={} stderr={}",
         shown(stdout_text), shown(stderr_text));
  expect(contains(*primer, "<qor-primer>"), "additionalContext must contain <qor-primer>; got: {}",
         shown(*primer));
  expect(!contains(*primer, "<zub_messages>"),
         "primer must NOT be wrapped in <zub_messages>; got: {}", shown(*primer));
  expect(!contains(*primer, "[ZUB SYSTEM]"), "primer must NOT contain [ZUB SYSTEM] banner; got: {}",
         shown(*primer));

  // Read again after the run: the directory had no sentinel before it, so what is found now
  // appeared during the run.
  const std::optional<std::string> sentinel = read_sentinel_file(tmp.path());
  expect(sentinel.has_value(), "sentinel must be written at emit time (RHW-03 / T-rhw-05)");
  expect(contains(*sentinel, kOverrideVersion), "sentinel must contain override version; got: {}",
         shown(*sentinel));
}

// Checks the wording of the primer rather than how it is delivered: the slash commands first, then
// the header, the question, its two labels and the version tag. A change to the primer's text that
// touches one of these has to be made here too.
PRIMER_SCENARIO(primer_body_contains_verbatim_blurb) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;

  const CapturedOutput out = run_hook_check(tmp.path(), R"({"session_id":"sess-verbatim"})", {});
  expect(out.status.success(), "exit non-zero: {:?}", debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();

  const std::optional<std::string> primer = extract_additional_context(stdout_text);
  expect(primer.has_value(), "expected PreToolUse envelope; stdout={}", shown(stdout_text));
  for (std::string_view command : kSlashCommands) {
    // The message takes two values here, the command and the primer, so these checks do not go
    // through a TextCheck, whose message takes one.
    expect(contains(*primer, command), "additionalContext must contain literal `{}`; got: {}",
           shown(command), shown(*primer));
  }
  static constexpr TextCheck kRequired[] = {
      {"--- QOR Getting Started ---",
       "additionalContext must contain the verbatim header; got: {}"},
      {"The QOR plugin is installed! Do you want a brief primer?",
       "additionalContext must contain exact question wording; got: {}"},
      {"\"Yes\"", "additionalContext must contain \"Yes\" label; got: {}"},
      {"\"Skip\"", "additionalContext must contain \"Skip\" label; got: {}"},
      {"<version>9.9.9</version>",
       "additionalContext must contain <version>9.9.9</version>; got: {}"},
  };
  // The version tag in the table is spelled out as 9.9.9, not built from kOverrideVersion, which
  // the sentinel checks use.
  for (const TextCheck& check : kRequired) {
    expect(contains(*primer, check.text), check.message, shown(*primer));
  }
}

// Repeats the first run with the absence of zubery/ made an explicit condition, and holds the
// primer to a longer list of forbidden texts than the first scenario does.
PRIMER_SCENARIO(no_sentinel_first_install_does_not_require_perch) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  // Checked before the hook runs, since a directory already there would leave the perch-less case
  // untested.
  expect(!entry_exists(tmp.path() / "zubery"),
         "precondition: zubery/ must not exist (true perch-less first-install)");
  expect(!read_sentinel_file(tmp.path()).has_value(),
         "assertion failed: read_sentinel_file(tmp.path()).is_none()");

  const CapturedOutput out = run_hook_check(tmp.path(), R"({"session_id":"sess-no-perch"})", {});
  expect(out.status.success(), "exit non-zero: {:?}", debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();

  const std::optional<std::string> primer = extract_additional_context(stdout_text);
  expect(primer.has_value(), "perch-less first install MUST still emit the primer; stdout={}",
         shown(stdout_text));
  expect(contains(*primer, "<qor-primer>"), "additionalContext must contain <qor-primer>; got: {}",
         shown(*primer));
  // The longer tag first: a primer wrapped in <zub_messages> is reported as such.
  static constexpr TextCheck kForbidden[] = {
      {"<zub_messages>", "primer must NOT be wrapped in <zub_messages>; got: {}"},
      {"<zub_message", "primer must NOT be wrapped in <zub_message>; got: {}"},
      {"priority=\"", "primer must NOT carry priority classification; got: {}"},
      {"[ZUB SYSTEM]", "primer must NOT contain [ZUB SYSTEM] banner; got: {}"},
      {"[ZUB SYSTEM - HIGHEST PRIORITY]",
       "primer must NOT contain [ZUB SYSTEM - HIGHEST PRIORITY] banner; got: {}"},
  };
  // Both banners are listed because neither text contains the other: the short one has its closing
  // bracket right after SYSTEM. The singular message tag is listed without a closing bracket, so
  // that it also matches a tag that carries attributes.
  for (const TextCheck& check : kForbidden) {
    expect(!contains(*primer, check.text), check.message, shown(*primer));
  }

  const std::optional<std::string> sentinel = read_sentinel_file(tmp.path());
  expect(sentinel.has_value(), "sentinel must be written on perch-less first install");
  // Looks for the version anywhere in the sentinel, so other content around it does not matter.
  expect(contains(*sentinel, kOverrideVersion), "sentinel must contain override version; got: {}",
         shown(*sentinel));
}
