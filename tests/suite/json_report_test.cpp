// Mending GoogleTest's JSON report, and finding it.
#include "json_report.hpp"

#include "scratch_dir.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace primer {
namespace {

namespace fs = std::filesystem;

struct MendCase {
  const char* description;
  std::string report;  // as GoogleTest writes it
  std::string mended;
};

void PrintTo(const MendCase& c, std::ostream* os) {
  *os << c.description;
}

class MendTest : public testing::TestWithParam<MendCase> {};

TEST_P(MendTest, EscapedBytesBecomeTheCharactersTheyWere) {
  EXPECT_EQ(mend_gtest_json(GetParam().report), GetParam().mended);
}

const MendCase kMendCases[] = {
    {"ascii_unchanged", R"({"a": "b\n\"c\"", "n": 1})", R"({"a": "b\n\"c\"", "n": 1})"},
    {"two_byte_character", R"({"m": "caf\u00c3\u00a9"})", "{\"m\": \"caf\xC3\xA9\"}"},
    {"replacement_character", R"({"m": "\u00EF\u00BF\u00BD"})", "{\"m\": \"\xEF\xBF\xBD\"}"},
    {"control_escapes_stay", R"({"m": "\u0001\u001f"})", R"({"m": "\u0001\u001f"})"},
    {"escaped_backslash_is_no_escape", R"({"m": "\\u00e9"})", R"({"m": "\\u00e9"})"},
    {"bytes_that_are_not_utf8_become_fffd", R"({"p": "/tmp\u00ff/x"})",
     "{\"p\": \"/tmp\xEF\xBF\xBD/x\"}"},
    {"keys_and_arrays_too", "{\"k\\u00e9\": [\"\\u00c3\\u00a9\"]}",
     "{\"k\xEF\xBF\xBD\": [\"\xC3\xA9\"]}"},
};

// The description becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MendTest, testing::ValuesIn(kMendCases),
                         [](const auto& info) { return std::string(info.param.description); });

// Only a `json` output yields a path. Relative names are resolved against the directory given, and
// a trailing slash means a folder, in which the file is named after the executable.
TEST(JsonReportPath, FollowsGoogleTestsNaming) {
  ScratchDir dir;
  const fs::path exe = "/somewhere/primer_first_run";
  EXPECT_EQ(gtest_json_report_path("xml:r.xml", exe, dir.path()), std::nullopt);
  EXPECT_EQ(gtest_json_report_path("", exe, dir.path()), std::nullopt);
  EXPECT_EQ(gtest_json_report_path("json", exe, dir.path()), dir.path() / "test_detail.json");
  EXPECT_EQ(gtest_json_report_path("json:r.json", exe, dir.path()), dir.path() / "r.json");
  EXPECT_EQ(gtest_json_report_path("json:/abs/r.json", exe, dir.path()), fs::path("/abs/r.json"));
  EXPECT_EQ(gtest_json_report_path("json:out/", exe, dir.path()),
            dir.path() / "out/" / "primer_first_run.json");
  // The answer depends on what is on disk at the time of the call: once `primer_first_run.json`
  // exists, the same request gives `primer_first_run_1.json`.
  fs::create_directory(dir.path() / "out");
  testing_support::put_file(dir.path() / "out" / "primer_first_run.json", "{}");
  EXPECT_EQ(gtest_json_report_path("json:out/", exe, dir.path()),
            dir.path() / "out/" / "primer_first_run_1.json");
  // An empty name after the colon counts as the folder `./`. Paths compare element by element, so
  // the expected value must keep that dot.
  EXPECT_EQ(gtest_json_report_path("json:", exe, dir.path()),
            dir.path() / "./" / "primer_first_run.json");
}

// A report folder holds one report per suite, which a rerun replaces.
TEST(ReportInFolder, AFolderNamesTheSuitesFile) {
  // The extension comes from the format before the colon, and the fixed name avoids the numbered
  // files shown above.
  EXPECT_EQ(report_in_folder_as_file("json:reports/", "primer_first_run"),
            "json:reports/primer_first_run.json");
  EXPECT_EQ(report_in_folder_as_file("xml:/abs/dir/", "primer_host_conditions"),
            "xml:/abs/dir/primer_host_conditions.xml");
  // Without a trailing slash nothing is rewritten, and that includes the empty name in `xml:`.
  for (const char* unchanged : {"xml:report.xml", "json", "xml:", "json:out/r.json"}) {
    EXPECT_EQ(report_in_folder_as_file(unchanged, "s"), unchanged);
  }
}

TEST(JsonReportFile, MendedInPlace) {
  ScratchDir dir;
  const fs::path report = dir.path() / "r.json";
  testing_support::put_file(report, R"({"m": "caf\u00c3\u00a9"})");
  mend_gtest_json_file(report);
  EXPECT_EQ(testing_support::slurp(report), "{\"m\": \"caf\xC3\xA9\"}");
  // One entry left means that mending leaves no temporary or backup file beside the report.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace primer
