#!/usr/bin/env bash
# Builds one preset (default, asan or tsan; installing what is missing) and runs every test
# of the project with CTest, leaving a JUnit XML report in build/PRESET/junit.xml. The preset
# fuzz builds the fuzz targets with clang instead and runs each for FUZZ_SECONDS (default 60).
# quick builds the default preset and runs only the fast tables (CTest label quick): every
# unit table, both suites against the stand-in, and the seven against every C++ double.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
preset=${1:-default}
case "$preset" in default | quick | asan | tsan | fuzz) ;; *) echo "error: unknown preset '$preset' (default, quick, asan, tsan, fuzz)" >&2; exit 2 ;; esac
build=$preset
[ "$preset" = quick ] && build=default
"$root/scripts/build.sh" "$build"
[ "$preset" = fuzz ] && exec "$root/scripts/fuzz.sh"
cd "$root"
report="build/$build/junit.xml"
what="every test"
[ "$preset" = quick ] && what="the fast tables (label quick)"
echo "running $what (preset $preset)" >&2
status=0
# One test more than there are CPUs: a test that waits (on a double that sleeps, on a deadline)
# would otherwise leave its CPU idle; on two cores the default preset kept them 84% busy with
# two tests at once and 94% with three. Every test holds its verdict on a machine busier than
# that.
ctest --preset "$preset" -j "$(($(nproc) + 1))" --output-junit "$root/$report" || status=$?
echo "JUnit report: $report" >&2
exit "$status"
