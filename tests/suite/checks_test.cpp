// What counts as an offer of the primer, in every scenario that requires one or forbids one.
#include "checks.hpp"
#include "hook_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace primer {
namespace {

// The description also becomes the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct OfferCase {
  const char* description;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool offered;
};

void PrintTo(const OfferCase& c, std::ostream* os) {
  *os << c.description;
}

// Each \\n stays a backslash and an n, because envelope() pastes this text into a JSON string as
// it is.
const std::string kContext = "<qor-primer>\\n--- QOR Getting Started ---\\n</qor-primer>";
std::string envelope(const std::string& context) {
  return R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":")" + context +
         "\"}}\n";
}
// Writes each '<' as its JSON escape; the escape holds no '<', so searching again from the same
// place moves on.
std::string escaped(std::string text) {
  for (size_t at = 0; (at = text.find('<', at)) != std::string::npos;) {
    text.replace(at, 1, "\\u003c");
  }
  return text;
}

// Expects a line that ends in a newline and puts the CR before it: "}\n" becomes "}\r\n".
std::string crlf(std::string line) {
  return line.insert(line.size() - 1, "\r");
}

// A raw marker is expected to count anywhere on stdout, an escaped one only in the context of the
// first PreToolUse envelope; a marker on stderr or in capitals does not count. The table is built
// from kContext at start-up, so it must stay below it.
const OfferCase kOfferCases[] = {
    {"raw_marker_in_the_envelope", envelope(kContext), "", true},
    {"escaped_marker_in_the_envelope", envelope(escaped(kContext)), "", true},
    {"escaped_marker_in_a_crlf_envelope_after_a_log_line",
     "log: starting\r\n" + crlf(envelope(escaped(kContext))), "", true},
    {"raw_marker_outside_any_envelope", "log: <qor-primer> was offered\n", "", true},
    {"escaped_marker_outside_any_envelope",
     R"({"note":"\u003cqor-primer\u003e"})"
     "\n",
     "", false},
    {"escaped_marker_in_an_envelope_of_another_event",
     R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"\u003cqor-primer\u003e"}})"
     "\n",
     "", false},
    {"escaped_marker_in_a_second_envelope",
     envelope("nothing to say") + envelope(escaped(kContext)), "", false},
    {"marker_only_on_stderr", "", envelope(kContext), false},
    {"upper_case_marker", envelope("<QOR-PRIMER>"), "", false},
    {"escaped_upper_case_marker", envelope("\\u003cQOR-PRIMER>"), "", false},
    {"nothing", "", "", false},
};

class OfferedPrimerTest : public testing::TestWithParam<OfferCase> {};

TEST_P(OfferedPrimerTest, MarkerOnStdoutOrInTheEnvelopesContextIsAnOffer) {
  const OfferCase& c = GetParam();
  CapturedOutput run;
  run.stdout.append(c.stdout_bytes);
  run.stderr.append(c.stderr_bytes);
  EXPECT_EQ(offered_primer(run), c.offered) << c.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, OfferedPrimerTest, testing::ValuesIn(kOfferCases),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace primer
