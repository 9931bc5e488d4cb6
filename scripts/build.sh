#!/usr/bin/env bash
# Shared by run.sh and test.sh: install the Debian packages the build needs when any is
# missing, then configure and build one CMake preset. Usage: scripts/build.sh PRESET
set -euo pipefail

preset=${1:-default}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() { echo "error: $*" >&2; exit 1; }

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "packages missing (${missing[*]}) and not root, and no sudo"
    sudo=(sudo)
  fi
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null \
    || die "apt-get install ${missing[*]} failed"
fi

# ZUB_EXECUTABLE=/path/to/zub puts another implementation beside the suite; unset, the
# bundled stand-in is used (passed every time, so an earlier choice never lingers).
zub_executable=${ZUB_EXECUTABLE:-}
if [ -n "$zub_executable" ]; then
  [ -f "$zub_executable" ] || die "ZUB_EXECUTABLE=$zub_executable is not a file"
  zub_executable=$(realpath "$zub_executable")
fi

cd "$root"
cmake --preset "$preset" -DZUB_EXECUTABLE="$zub_executable" >/dev/null ||
  die "cmake configure (preset $preset) failed"
log="build/$preset.build.log"
cmake --build --preset "$preset" >"$log" 2>&1 || {
  tail -n 80 "$log" >&2
  die "build (preset $preset) failed; full log in $log"
}
