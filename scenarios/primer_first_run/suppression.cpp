// The scenarios in which `zub hook-check` must stay silent about the primer: an existing
// sentinel, a second run, a subagent and an echo-commune child. Each run must still succeed;
// the seeded sentinel must survive unchanged and the silent paths must not create one.
#include "checks.hpp"
#include "hook_check.hpp"
#include "scenario.hpp"
#include "scenario_failure.hpp"
#include "sentinel.hpp"
#include "text.hpp"

#include <optional>
#include <string>

using namespace primer;

// Compares the sentinel's whole text before and after the run, so a run that stays silent but
// rewrites the file with other content still fails.
PRIMER_SCENARIO(sentinel_present_no_emit) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  write_sentinel_file(tmp.path(), kOverrideVersion);
  // Read back rather than taken from kOverrideVersion, so the comparison does not depend on
  // exactly what write_sentinel_file puts in the file.
  const std::string before =
      require_value(read_sentinel_file(tmp.path()), "the seeded sentinel's content");

  const CapturedOutput out =
      run_hook_check(tmp.path(), R"({"session_id":"sess-already-primed"})", {});
  // Checked before the silence: a run that died early prints no primer either and would otherwise
  // pass for a silent one.
  expect(out.status.success(), "exit non-zero: {:?}", debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();
  expect(!offered_primer(out), "already-primed run must NOT emit primer; got: {}",
         shown(stdout_text));

  const std::string after =
      require_value(read_sentinel_file(tmp.path()), "the sentinel's content after the run");
  expect_equal(before, after, "sentinel must be unchanged");
}

// Both runs get the same folder, payload and environment pairs, so only what the first run left
// behind can make the second differ. The first must offer, or the second's silence would prove
// nothing.
PRIMER_SCENARIO(second_invocation_does_not_re_prompt) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  constexpr std::string_view kPayload = R"({"session_id":"sess-twice"})";

  const CapturedOutput out1 = run_hook_check(tmp.path(), kPayload, {});
  expect(out1.status.success(), "assertion failed: out1.status.success()");
  const DecodedText stdout1 = out1.stdout_text();
  expect(offered_primer(out1), "first invocation must emit primer; got: {}", shown(stdout1));

  const CapturedOutput out2 = run_hook_check(tmp.path(), kPayload, {});
  expect(out2.status.success(), "assertion failed: out2.status.success()");
  const DecodedText stdout2 = out2.stdout_text();
  expect(!offered_primer(out2), "second invocation must NOT re-prompt; got: {}", shown(stdout2));

  // Read after both runs, so it also shows that the second left the record in place.
  const std::optional<std::string> sentinel = read_sentinel_file(tmp.path());
  expect(sentinel.has_value(), "sentinel must exist after first emit");
  expect(contains(*sentinel, kOverrideVersion), "sentinel must contain override version; got: {}",
         shown(*sentinel));
}

// A first run in a fresh folder, as in the scenario above where it offers; apart from the session
// name only the environment variable differs, so the silence must come from it.
PRIMER_SCENARIO(zub_echo_commune_guard_skips_emission) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  // A sentinel already in the folder would silence the run by itself and hide whether the guard
  // works.
  expect(!read_sentinel_file(tmp.path()).has_value(),
         "assertion failed: read_sentinel_file(tmp.path()).is_none()");

  const CapturedOutput out =
      run_hook_check(tmp.path(), R"({"session_id":"sess-echo"})", {{"ZUB_ECHO_COMMUNE", "1"}});
  expect(out.status.success(), "exit non-zero: {:?}", debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();
  expect(!offered_primer(out), "ZUB_ECHO_COMMUNE subprocess must NOT see primer; got: {}",
         shown(stdout_text));
  expect_no_sentinel_written(tmp.path(), "guard must skip sentinel write (RHW-05); sentinel: {:?}");
}

// Here the payload's agent_id is what sets the run apart from an offering first run; the
// environment gets no extra pairs.
PRIMER_SCENARIO(subagent_invocation_skips_primer) {
  const ScenarioScope scope;
  const ScratchDir& tmp = scope.tmp;
  expect(!read_sentinel_file(tmp.path()).has_value(),
         "assertion failed: read_sentinel_file(tmp.path()).is_none()");

  const CapturedOutput out =
      run_hook_check(tmp.path(), R"({"session_id":"sess-parent","agent_id":"sub-1"})", {});
  expect(out.status.success(), "exit non-zero: {:?}", debugged(out.status));
  const DecodedText stdout_text = out.stdout_text();
  expect(!offered_primer(out), "subagent must NOT see primer (RHW-06); got: {}",
         shown(stdout_text));
  // Silence is not enough: a sentinel left by a subagent would keep the next ordinary run in this
  // folder from offering.
  expect_no_sentinel_written(tmp.path(), "subagent path must skip sentinel write; sentinel: {:?}");
}
