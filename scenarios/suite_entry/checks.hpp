// Checks that scenarios of more than one suite make in the same words.
#pragma once

#include "envelope.hpp"
#include "hook_check.hpp"
#include "source_place.hpp"

#include <filesystem>
#include <string_view>

namespace primer {

// Whether `run` offered the primer: its stdout text offers it (offers_primer, envelope.hpp).
// Standard error is never looked at.
bool offered_primer(const CapturedOutput& run);

// Aborts with `tmpl`, its one "{:?}" filled with a fresh read of the sentinel in `dir` in
// diagnostic form, when anything at all is at the sentinel path. Existence decides, not
// readability: a sentinel that is not UTF-8, or a directory in its place, was still written.
// Reported at the caller's line.
void expect_no_sentinel_written(const std::filesystem::path& dir, std::string_view tmpl,
                                SourcePlace where = {});

}  // namespace primer
