#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs the primer_first_run suite against
# the zub beside it. Arguments go to the suite, e.g. --gtest_filter=primer_first_run.sentinel_present_no_emit
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/build.sh" default
exec "$root/build/default/bin/primer_first_run" "$@"
