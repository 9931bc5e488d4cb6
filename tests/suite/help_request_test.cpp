// Help requests read from the command line: GoogleTest's spellings, spelled out before it
// reads them, and recognised in what it leaves.
#include "help_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace primer {
namespace {

struct HelpCase {
  const char* description;
  std::vector<std::string> args;     // after the program name, as given
  std::vector<std::string> spelled;  // after spell_help_requests_out
  bool requested;                    // help_requested on what GoogleTest leaves
};

void PrintTo(const HelpCase& c, std::ostream* os) {
  *os << c.description;
}

class HelpRequestTest : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpRequestTest, ShortSpellingsBecomeLongAndHelpIsRecognised) {
  const HelpCase& c = GetParam();
  std::vector<std::string> args = c.args;
  std::vector<char*> argv = {const_cast<char*>("suite")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;
  spell_help_requests_out(argc, argv.data());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + argc), c.spelled);
  // GoogleTest takes the flags it knows out of argv; the cases hold none, so what it would
  // leave is what was spelled out (the suite's conformance test runs GoogleTest itself).
  EXPECT_EQ(help_requested(argc, argv.data()), c.requested);
}

const HelpCase kCases[] = {
    {"nothing", {}, {}, false},
    {"long_help", {"--help"}, {"--help"}, true},
    {"short_help", {"-h"}, {"--help"}, true},
    {"question_mark", {"-?"}, {"--help"}, true},
    {"slash_question_mark", {"/?"}, {"--help"}, true},
    {"gtest_help", {"--gtest_help"}, {"--gtest_help"}, true},
    {"unknown_gtest_flag_with_one_dash", {"-gtest-bogus"}, {"-gtest-bogus"}, true},
    {"help_among_others", {"plain", "-h", "other"}, {"plain", "--help", "other"}, true},
    {"words_that_only_look_alike", {"-help", "h", "--h", "?"}, {"-help", "h", "--h", "?"}, false},
    {"internal_gtest_flag", {"--gtest_internal_x"}, {"--gtest_internal_x"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HelpRequestTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.description); });

}  // namespace
}  // namespace primer
