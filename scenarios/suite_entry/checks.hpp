// Checks that scenarios of more than one suite make in the same words.
#pragma once

#include "source_place.hpp"

#include <filesystem>
#include <string_view>

namespace primer {

// The text whose presence on standard output is an offer of the primer.
inline constexpr std::string_view kPrimerMarker = "<qor-primer>";

// Aborts with `tmpl`, its one "{:?}" filled with a fresh read of the sentinel in `dir` in
// diagnostic form, when anything at all is at the sentinel path. Existence decides, not
// readability: a sentinel that is not UTF-8, or a directory in its place, was still written.
// Reported at the caller's line.
void expect_no_sentinel_written(const std::filesystem::path& dir, std::string_view tmpl,
                                SourcePlace where = {});

}  // namespace primer
