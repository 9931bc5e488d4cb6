#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz for FUZZ_SECONDS (default 60) each, starting from its
# seed corpus in tests/fuzz/corpus/<target>, as many at once as there are CPUs (each fuzzes on
# one). Fails when any target finds a crash, a sanitizer
# report, an oracle mismatch or a leak; the input that did it is kept in
# build/fuzz/artifacts/. New inputs found on the way go to a scratch corpus, thrown away.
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
# fuzz_one BINARY: fuzzes one target and says how it went; fails when it found something.
fuzz_one() {
  local binary=$1 target log runs rate
  target=$(basename "$binary")
  mkdir "$work/$target"
  log="$root/build/fuzz/$target.log"
  if "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" "$work/$target" "$root/tests/fuzz/corpus/$target" \
      >"$log" 2>&1; then
    runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log")
    rate=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log")
    echo "  $target: no finding in $runs runs ($rate per second)" >&2
  else
    { tail -n 40 "$log"; echo "  $target: FAILED; full log in build/fuzz/$target.log"; } >&2
    return 1
  fi
}

at_once=$(nproc 2>/dev/null || echo 1)
declare -A running=()  # pid -> target
failed=()
# wait_for_one: waits for one running target to end, and notes it when it found something.
wait_for_one() {
  local pid=""
  wait -n -p pid "${!running[@]}" || [ -z "$pid" ] || failed+=("${running[$pid]}")
  unset "running[$pid]"
}
for binary in "${binaries[@]}"; do
  ((${#running[@]} < at_once)) || wait_for_one
  echo "fuzzing $(basename "$binary") for $seconds s" >&2
  fuzz_one "$binary" &
  running[$!]=$(basename "$binary")
done
while ((${#running[@]})); do wait_for_one; done
((${#failed[@]} == 0)) || die "fuzzing found something in: ${failed[*]}"
