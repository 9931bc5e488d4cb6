// Checks that scenarios of more than one suite make in the same words.
#pragma once

#include "hook_check.hpp"
#include "source_place.hpp"

#include <filesystem>
#include <string_view>

namespace primer {

// The text whose presence on standard output is an offer of the primer.
inline constexpr std::string_view kPrimerMarker = "<qor-primer>";

// Whether `run` offered the primer: its stdout text holds the marker, anywhere, or the
// additionalContext of its envelope does once its JSON escapes are resolved (an encoder that
// writes '<' as \u003c, as Go's does by default, offers the same primer to the host that
// reads it). Standard error is never looked at; the marker counts only as it stands, in
// lower case.
bool offered_primer(const CapturedOutput& run);

// Aborts with `tmpl`, its one "{:?}" filled with a fresh read of the sentinel in `dir` in
// diagnostic form, when anything at all is at the sentinel path. Existence decides, not
// readability: a sentinel that is not UTF-8, or a directory in its place, was still written.
// Reported at the caller's line.
void expect_no_sentinel_written(const std::filesystem::path& dir, std::string_view tmpl,
                                SourcePlace where = {});

}  // namespace primer
