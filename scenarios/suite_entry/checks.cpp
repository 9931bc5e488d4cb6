/*
 * Judges a finished run by two traces: the primer in its standard output and any entry at the
 * sentinel path.
 */
#include "checks.hpp"

#include "envelope.hpp"
#include "scenario_failure.hpp"
#include "sentinel.hpp"

#include <optional>
#include <string>

namespace primer {

bool offered_primer(const CapturedOutput& run) {
  return offers_primer(run.stdout_text());
}

void expect_no_sentinel_written(const std::filesystem::path& dir, std::string_view tmpl,
                                SourcePlace where) {
  if (!entry_exists(sentinel_path(dir))) return;
  // Read for the message alone; the failure is already decided.
  const std::optional<std::string> second_read = read_sentinel_file(dir);
  expect({false, where}, tmpl, debugged(second_read));
}

}  // namespace primer
