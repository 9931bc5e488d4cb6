#!/usr/bin/env bash
# Builds one preset (default, asan or tsan; installing what is missing) and runs every test
# of the project with CTest, leaving a JUnit XML report in build/PRESET/junit.xml. The preset
# fuzz builds the fuzz targets with clang instead and runs each for FUZZ_SECONDS (default 60).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
preset=${1:-default}
case "$preset" in default | asan | tsan | fuzz) ;; *) echo "error: unknown preset '$preset' (default, asan, tsan, fuzz)" >&2; exit 2 ;; esac
"$root/scripts/build.sh" "$preset"
[ "$preset" = fuzz ] && exec "$root/scripts/fuzz.sh"
cd "$root"
report="build/$preset/junit.xml"
echo "running every test (preset $preset)" >&2
status=0
ctest --preset "$preset" -j "$(nproc)" --output-junit "$root/$report" || status=$?
echo "JUnit report: $report" >&2
exit "$status"
