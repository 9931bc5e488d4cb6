#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for FUZZ_SECONDS (default 60) each, starting from its
# seed corpus in tests/fuzz/corpus/<target>, as many at once as nproc says. Fails when any
# target finds a crash, a sanitizer report, an oracle mismatch or a leak; the input that did it
# is kept in build/fuzz/artifacts/. New inputs found on the way go to a scratch corpus, thrown
# away.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
die() { echo "error: $*" >&2; exit 1; }

seconds=${FUZZ_SECONDS:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || die "FUZZ_SECONDS=$seconds is not a whole number of seconds"
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
binaries=("$root"/build/fuzz/bin/*_fuzz)
((${#binaries[@]})) || die "no fuzz targets in build/fuzz/bin"

# wait -p names the fuzzer that ended.
((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] >= 501)) || die "this script needs bash 5.1 or newer"

at_once=$(nproc 2>/dev/null || echo 1)
declare -A running=()  # a fuzzer's process id -> its target
failed=()

# report TARGET STATUS: says how one target's fuzzing went, and notes a finding.
report() {
  local target=$1 status=$2 log="$root/build/fuzz/$1.log" runs rate
  if ((status == 0)); then
    runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log")
    rate=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log")
    echo "  $target: no finding in $runs runs ($rate per second)" >&2
  else
    {
      echo "--- $target: the end of build/fuzz/$target.log"
      tail -n 40 "$log"
      echo "  $target: FAILED; full log in build/fuzz/$target.log"
    } >&2
    failed+=("$target")
  fi
}

# wait_for_one: waits for one running fuzzer to end, and reports it.
wait_for_one() {
  local pid="" status=0
  wait -n -p pid "${!running[@]}" || status=$?
  [ -n "$pid" ] || die "lost track of the fuzzers (wait ended with $status)"
  report "${running[$pid]}" "$status"
  unset "running[$pid]"
}

# However this script ends, no fuzzer outlives it.
stop_fuzzers() {
  ((${#running[@]} == 0)) || kill "${!running[@]}" 2>/dev/null || true
  wait || true
}
trap 'stop_fuzzers; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for binary in "${binaries[@]}"; do
  ((${#running[@]} < at_once)) || wait_for_one
  target=$(basename "$binary")
  echo "fuzzing $target for $seconds s" >&2
  mkdir "$work/$target"
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$work/$target" "$root/tests/fuzz/corpus/$target" \
    >"$root/build/fuzz/$target.log" 2>&1 &
  running[$!]=$target
done
while ((${#running[@]})); do wait_for_one; done
((${#failed[@]} == 0)) || die "fuzzing found something in: ${failed[*]}"
