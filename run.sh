#!/usr/bin/env bash
# Builds the suite and the zub beside it (installing what is missing) and runs the
# primer_first_run suite against that zub. Arguments go to the suite, e.g.
# --gtest_filter=primer_first_run.sentinel_present_no_emit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/build.sh" default primer_first_run zub_under_test
echo "running primer_first_run" >&2
exec "$root/build/default/bin/primer_first_run" "$@"
