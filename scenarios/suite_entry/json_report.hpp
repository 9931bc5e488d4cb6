// The JSON report, read back exactly.
//
// GoogleTest (1.12, as Debian ships it) escapes every byte of a non-ASCII character on its own
// as \u00XX, so that any JSON reader turns "é" into "Ã©" and U+FFFD into three wrong
// characters. The suite lets GoogleTest write its report, then mends it in place: each such
// escape becomes the byte it stood for, and the bytes are then made valid UTF-8 (each
// ill-formed subsequence, from a property such as a path that is not UTF-8, becomes U+FFFD),
// so that the document reads back as the texts that went into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace primer {

// The report `gtest_json` with every \u0080..\u00FF escape inside a string replaced by that
// byte and the result made valid UTF-8. Other escapes, and everything outside strings, are
// left as they are.
std::string mend_gtest_json(std::string_view gtest_json);

// Where GoogleTest writes its JSON report for the output flag `output` (as --gtest_output
// takes it) of the executable `executable` (as argv[0] names it), relative paths taken from
// `working_dir`; nothing
// when the flag asks for no JSON report. Call it before the report is written: for a folder,
// GoogleTest picks the first of NAME.json, NAME_1.json, ... that does not exist yet.
std::optional<std::filesystem::path> gtest_json_report_path(
    std::string_view output, const std::filesystem::path& executable,
    const std::filesystem::path& working_dir);

// The output flag `output` (as --gtest_output takes it) with a folder ("xml:reports/")
// turned into the file of this suite in it ("xml:reports/SUITE.xml"), so that a rerun
// replaces the suite's report instead of writing SUITE_1.xml beside a stale one; any other
// value unchanged.
std::string report_in_folder_as_file(std::string_view output, std::string_view suite_name);

// Mends the report at `path` in place (see mend_gtest_json); a report that cannot be read or
// written is left as it is.
void mend_gtest_json_file(const std::filesystem::path& path);

}  // namespace primer
