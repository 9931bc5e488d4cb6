#!/usr/bin/env bash
# Builds the default preset and runs every benchmark, printing the median of repeated runs.
# Paired rows (floor and subject alternate in one run) print floor_ms, subject_ms and ratio:
#   runner_bench  BM_drain             256 MiB + 256 MiB captured vs a plain read of the pipes
#                 BM_bulk_end_to_end   256 MiB of stdout then the envelope: run_hook_check,
#                                      stdout text and envelope scan vs a plain pipe read
#                 BM_first_run         zub hook-check vs a program that only reads its stdin
#                 BM_schedstat_read    one read of a process's waits for a CPU (not paired)
#                 BM_run_waits_look    one look at a run's processes (not paired)
#   suite_bench   BM_whole_suite       the suite vs its eight bare runs (load:1 under load)
#                 BM_seven_over_plain_runs  the suite vs the same eight runs by a plain program
#                 BM_contained_floor   those eight runs, each started by the barest reaper,
#                                      vs the plain program (what containment costs at least)
#                 BM_seven_over_contained_floor  the suite vs those contained runs
#                 BM_reaper_each_run   a new reaper for each run (ahead:1 started while the run
#                                      before goes on) vs one reaper for the eight runs
#                 BM_empty_filter      the suite with a filter that matches nothing vs
#                                      zub --version
#                 BM_zub_under_test_line  finding and telling the zub under test (not paired)
#                 BM_host_conditions   primer_host_conditions vs its runs, made as its scenarios
#                                      make them (2 x 10 x 16 at once behind the gate, ...)
#                 BM_scenario_bodies   the seven bodies in-process vs the same eight runs
#                 BM_64_mib_report     a failing scenario with 64 MiB of stdout vs passing
#                                      (also peak memory of each, peak_ratio)
#                 BM_node_concurrent   the concurrent scenario against a zub written for Node
#                                      vs its 160 runs
#                 BM_node_paced        the paced scenario: Node zub vs the bundled zub
# And one ratio that needs no pair:
#   suite_bench   BM_bulk_suite_memory the suite's peak memory over the 256 MiB it captured
# Extra arguments go to every benchmark program (e.g. --benchmark_filter=drain).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" default
for bench in text_bench envelope_bench runner_bench suite_bench; do
  echo "== $bench"
  "$root/build/default/bin/$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@" |
    grep -E 'median|^Benchmark|^---' || true
done
