#!/usr/bin/env bash
# Builds the suites and the zub beside them (installing what is missing) and runs
# primer_first_run, then primer_host_conditions, against that zub; fails if either fails.
# Arguments go to both, e.g. --primer_zub=/path/to/zub or --gtest_output=xml:report.xml
# (each writes its own report only if the path names a folder: report/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
status=0
for suite in primer_first_run primer_host_conditions; do
  # Each suite is built just before it runs: the first result shows without waiting for the
  # build of the second.
  "$root/scripts/build.sh" default "$suite" zub_under_test
  echo "running $suite" >&2
  code=0
  "$root/build/default/bin/$suite" "$@" || code=$?
  # Ended by a signal (Ctrl-C, a CI cancel): stop here, with its status.
  ((code > 128)) && exit "$code"
  ((code == 0)) || status=1
done
exit "$status"
