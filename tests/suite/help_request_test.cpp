// Help requests read from the command line: GoogleTest's spellings, spelled out before it
// reads them, and recognised in what it leaves.
#include "help_request.hpp"

#include <gtest/gtest.h>

#include <optional>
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
    {"unknown_gtest_flag_with_one_dash", {"-gtest-bogus"}, {"-gtest-bogus"}, false},
    {"help_among_others", {"plain", "-h", "other"}, {"plain", "--help", "other"}, true},
    {"words_that_only_look_alike", {"-help", "h", "--h", "?"}, {"-help", "h", "--h", "?"}, false},
    {"internal_gtest_flag", {"--gtest_internal_x"}, {"--gtest_internal_x"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HelpRequestTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.description); });

struct FlagCase {
  const char* description;
  std::vector<std::string> args;
  std::optional<std::string> refused;  // what flag_gtest_would_not_take names
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.description;
}

class GtestFlagTest : public testing::TestWithParam<FlagCase> {};

// GoogleTest prints its help, runs nothing and exits 0 for a flag of its own it cannot parse:
// the suite names such a flag instead, so that a misspelling never passes for a green run.
TEST_P(GtestFlagTest, WhatGoogleTestWouldNotParseIsNamed) {
  std::vector<std::string> args = GetParam().args;
  std::vector<char*> argv = {const_cast<char*>("suite")};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto refused = flag_gtest_would_not_take(static_cast<int>(argv.size()) - 1, argv.data());
  EXPECT_EQ(refused ? std::optional<std::string>(*refused) : std::nullopt, GetParam().refused);
}

const FlagCase kFlagCases[] = {
    {"known_flags", {"--gtest_filter=a.*", "--gtest_list_tests", "--gtest_repeat=2"}, std::nullopt},
    {"switch_with_a_value", {"--gtest_shuffle=1", "--gtest_brief=0"}, std::nullopt},
    {"help_and_internal_flags",
     {"--gtest_help", "--gtest_internal_run_death_test=x"},
     std::nullopt},
    {"misspelled", {"--gtest_filter=a", "--gtest_fliter=b"}, "--gtest_fliter=b"},
    {"dashes", {"--gtest-filter=a"}, "--gtest-filter=a"},
    {"one_dash", {"-gtest_filter=a"}, "-gtest_filter=a"},
    {"slash", {"/gtest_filter=a"}, "/gtest_filter=a"},
    {"value_missing", {"--gtest_filter", "a.*"}, "--gtest_filter"},
    {"other_words", {"plain", "--primer_x"}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, GtestFlagTest, testing::ValuesIn(kFlagCases),
                         [](const auto& info) { return std::string(info.param.description); });

// A filter selects a scenario as GoogleTest's would, whatever shard runs it.
TEST(FilterSelects, AsGoogleTestReadsAFilter) {
  const struct {
    const char* filter;
    const char* name;
    bool selected;
  } cases[] = {
      {"*", "primer_first_run.sentinel_present_no_emit", true},
      {"", "primer_first_run.sentinel_present_no_emit", true},
      {"*sentinel*", "primer_first_run.sentinel_present_no_emit", true},
      {"*sentinel_present_no_emt", "primer_first_run.sentinel_present_no_emit", false},
      {"primer_first_run.?entinel_present_no_emit", "primer_first_run.sentinel_present_no_emit",
       true},
      {"nothing:*no_emit", "primer_first_run.sentinel_present_no_emit", true},
      {"*-*no_emit", "primer_first_run.sentinel_present_no_emit", false},
      {"-*first*", "primer_first_run.sentinel_present_no_emit", false},
      {"-*second*", "primer_first_run.sentinel_present_no_emit", true},
      {"primer_host_conditions.*", "primer_first_run.sentinel_present_no_emit", false},
      {"*a*b*", "xaxbx", true},
      {"*a*b", "xaxbx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_selects(c.filter, c.name), c.selected) << c.filter << " " << c.name;
  }
}

}  // namespace
}  // namespace primer
