#!/usr/bin/env bash
# Builds the default preset and runs every benchmark, printing the median of repeated runs.
# Compare each pair's medians as a ratio (floor first):
#   runner_bench  BM_drain_plain_read_floor  vs BM_drain_run_hook_check
#                 BM_first_run_stdin_floor   vs BM_first_run_zub
#   suite_bench   BM_eight_runs_floor        vs BM_whole_suite
#                 BM_64_mib_report/passing   vs BM_64_mib_report/failing (time and peak_MiB)
# Extra arguments go to every benchmark program (e.g. --benchmark_filter=drain).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" default
for bench in text_bench envelope_bench runner_bench suite_bench; do
  echo "== $bench"
  "$root/build/default/bin/$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@" |
    grep -E 'median|^Benchmark|^---' || true
done
