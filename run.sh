#!/usr/bin/env bash
# Builds the suites and the zub beside them (installing what is missing) and runs
# primer_first_run, then primer_host_conditions, against that zub; fails if either fails.
# Arguments go to both, e.g. --primer_zub=/path/to/zub or --gtest_output=xml:report.xml: each
# suite writes its own report, report.primer_first_run.xml and report.primer_host_conditions.xml
# (in a folder, --gtest_output=xml:reports/, each replaces its own SUITE.xml there).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# args_for SUITE ARG...: the arguments for one suite (a report file named once is named for each).
source "$root/scripts/suite_args.sh"

# Help: this script's usage, then the suites' flags, which both take: each text once.
for arg in "$@"; do
  case "$arg" in
    --help | -h | -\? | /\? | --gtest_help)
      echo "Usage: ./run.sh [FLAG...]"
      echo "Builds both suites and the stand-in zub, then runs primer_first_run and"
      echo "primer_host_conditions with the same flags (e.g. --primer_zub=PATH to test your zub);"
      echo "exit status 0 when every scenario passed, 1 when one failed, 2 for a bad flag, 5 when"
      echo "--gtest_filter selected no scenario of either suite."
      echo
      "$root/scripts/build.sh" default primer_first_run zub_under_test >&2
      exec "$root/build/default/bin/primer_first_run" --help
      ;;
  esac
done

status=0
selected=0
for suite in primer_first_run primer_host_conditions; do
  # Each suite is built just before it runs: the first result shows without waiting for the
  # build of the second.
  "$root/scripts/build.sh" default "$suite" zub_under_test
  echo "running $suite" >&2
  mapfile -d '' suite_args < <(args_for "$suite" "$@")
  code=0
  "$root/build/default/bin/$suite" ${suite_args[@]+"${suite_args[@]}"} || code=$?
  # Ended by a signal (Ctrl-C, a CI cancel): stop here, with its status.
  ((code > 128)) && exit "$code"
  # A flag or argument refused before any scenario ran: the next suite would refuse it too.
  ((code == 2)) && exit 2
  # The filter selected none of this suite's scenarios: fine, if it selected the other's.
  ((code == 5)) && continue
  selected=1
  ((code == 0)) || status=1
done
if ((!selected)); then
  echo "run.sh: --gtest_filter selected no scenario of either suite" >&2
  exit 5
fi
exit "$status"
