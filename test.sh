#!/usr/bin/env bash
# Builds one preset (default, asan or tsan; installing what is missing) and runs every test
# of the project with CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
preset=${1:-default}
case "$preset" in default | asan | tsan) ;; *) echo "error: unknown preset '$preset' (default, asan, tsan)" >&2; exit 2 ;; esac
"$root/scripts/build.sh" "$preset"
cd "$root"
exec ctest --preset "$preset" -j "$(nproc)"
