#!/usr/bin/env bash
# Shared by run.sh and test.sh: install the Debian packages the build needs when any is
# missing, then configure and build one CMake preset, saying what it does one line per step
# on standard error. Usage: scripts/build.sh PRESET [TARGET...] (no target: build everything)
set -euo pipefail

preset=${1:-default}
shift || true
targets=("$@")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { echo "$*" >&2; }
die() { echo "error: $*" >&2; exit 1; }

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev)
# The fuzz preset: clang with libFuzzer, and ICU as the decoder's oracle.
[ "$preset" = fuzz ] && packages+=(clang-14 libclang-rt-14-dev libicu-dev)
# Every test (no target named): the conformance doubles written in Node, Python, Go and bash
# with jq.
[ "$preset" != fuzz ] && ((${#targets[@]} == 0)) && packages+=(nodejs python3 golang-go jq)
# And the npm package's test, which packs the kit and installs it with npm: Debian's npm only
# where no npm came with Node (a Node from elsewhere brings its own, which Debian's would
# conflict with).
if [ "$preset" != fuzz ] && ((${#targets[@]} == 0)) && ! command -v npm >/dev/null; then
  packages+=(npm)
fi
# apt_install PACKAGE...: the Debian packages that are missing, installed.
source "$root/scripts/apt_install.sh"
apt_install "${packages[@]}"

# ZUB_EXECUTABLE=/path/to/zub puts another implementation beside the suite; unset, the
# bundled stand-in is used (passed every time, so an earlier choice never lingers).
zub_executable=${ZUB_EXECUTABLE:-}
if [ -n "$zub_executable" ]; then
  [ -f "$zub_executable" ] || die "ZUB_EXECUTABLE=$zub_executable is not a file"
  zub_executable=$(realpath "$zub_executable")
fi

cd "$root"
mkdir -p build
# On a failure: the end of the step's log, and where the whole of it is.
fail_with_log() {
  tail -n 80 "$2" >&2
  die "$1 (preset $preset) failed; full log in $2"
}

say "configuring (preset $preset)"
log="build/$preset.configure.log"
cmake --preset "$preset" -DZUB_EXECUTABLE="$zub_executable" >"$log" 2>&1 ||
  fail_with_log "cmake configure" "$log"

say "building ${targets[*]:-everything} (preset $preset)"
log="build/$preset.build.log"
target_args=()
((${#targets[@]})) && target_args=(--target "${targets[@]}")
# Ninja's own [k/N] lines: on a terminal in place on one line, elsewhere (CI) one per step.
# Everything, compiler messages included, goes to the log.
if [ -t 2 ]; then
  show_progress() {
    local width
    width=$(tput cols 2>/dev/null || echo 80)
    awk -v width="$width" '/^\[[0-9]+\/[0-9]+\]/ {
        printf "\r\033[K%s", substr($0, 1, width - 1); fflush() }
      END { printf "\r\033[K" }' >&2
  }
else
  show_progress() { grep --line-buffered -E '^\[[0-9]+/[0-9]+\]' >&2 || true; }
fi
if ! cmake --build --preset "$preset" "${target_args[@]}" 2>&1 | tee "$log" | show_progress; then
  fail_with_log "build" "$log"
fi
