#!/usr/bin/env bash
# Packs the kit as an npm package: builds the suites, the stand-in zub and the reaper of the
# default preset (installing what is missing), installs them stripped into a staging folder laid
# out as the installed kit is (bin/ and libexec/primer_first_run/), and writes
# primer-first-run-VERSION.tgz with npm pack, for the platform it was built on.
# Usage: scripts/npm_pack.sh [--build-dir DIR] [--out DIR]
#   --build-dir DIR  pack what DIR already holds, without building (or PRIMER_NPM_BUILD_DIR=DIR);
#                    DIR must be a build of fully static programs, as the default preset's are
#   --out DIR        where the tarball goes (default build/npm); its path is printed on stdout
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# npm packs each file with the mode it has here: readable by all, whatever the caller's umask.
umask 022

say() { echo "$*" >&2; }
die() { echo "error: $*" >&2; exit 1; }
# usage [STATUS]: the header above, on standard error; exit status 2 unless asked for help.
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2; exit "${1:-2}"; }

build=${PRIMER_NPM_BUILD_DIR:-}
out="$root/build/npm"
while (($#)); do
  case "$1" in
    --build-dir) (($# >= 2)) || usage; build=$2; shift 2 ;;
    --build-dir=*) build=${1#*=}; shift ;;
    --out) (($# >= 2)) || usage; out=$2; shift 2 ;;
    --out=*) out=${1#*=}; shift ;;
    -h | --help) usage 0 ;;
    *) echo "error: unknown argument '$1'" >&2; usage ;;
  esac
done

# npm comes with Node from some sources and as Debian's own package otherwise; only when there
# is none is Debian's installed.
source "$root/scripts/apt_install.sh"
command -v npm >/dev/null || apt_install npm

# The platform, in npm's names (Node's process.platform and process.arch): the programs run
# on this one only.
case "$(uname -s)" in
  Linux) os=linux ;;
  *) die "the kit runs on Linux only, not $(uname -s)" ;;
esac
case "$(uname -m)" in
  x86_64 | amd64) cpu=x64 ;;
  aarch64 | arm64) cpu=arm64 ;;
  *) die "no npm name known here for the machine $(uname -m) (x86_64 or aarch64)" ;;
esac

if [ -z "$build" ]; then
  # The packaged programs only, not every test: they are all the package holds.
  "$root/scripts/build.sh" default primer_first_run primer_host_conditions primer_reaper zub
  build="$root/build/default"
fi
[ -f "$build/CMakeCache.txt" ] || die "$build is not a configured build folder"
build=$(cd "$build" && pwd)
# Sanitizer builds link the sanitizers' shared libraries: nothing to put in a package.
grep -q '^PRIMER_STATIC_PROGRAMS:BOOL=ON$' "$build/CMakeCache.txt" ||
  die "$build does not link its programs static (PRIMER_STATIC_PROGRAMS); pack the default preset's"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
package="$staging/package"
say "installing $build into a staging folder"
cmake --install "$build" --prefix "$package" --strip >"$staging/install.log" 2>&1 || {
  cat "$staging/install.log" >&2
  die "cmake --install $build failed"
}
for program in bin/primer_first_run bin/primer_host_conditions libexec/primer_first_run/primer_reaper \
  libexec/primer_first_run/zub; do
  [ -x "$package/$program" ] || die "$build installs no $program"
  # --strip leaves no debug sections; a strip that did nothing would put megabytes of them
  # and the build folder's paths in the package.
  if LC_ALL=C readelf -S -W "$package/$program" | grep -q ' \.debug_'; then
    die "$program still has debug sections after stripping"
  fi
done

# The version both suites print, which is the project's.
version=$("$package/bin/primer_first_run" --version | awk '{ print $2 }')
host_version=$("$package/bin/primer_host_conditions" --version | awk '{ print $2 }')
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "primer_first_run --version printed no version"
[ "$version" = "$host_version" ] ||
  die "the suites disagree on the version: $version and $host_version"

install -m 644 "$root/packaging/npm/README.md" "$root/packaging/npm/LICENSE" "$package/"
# No scripts: nothing of the package runs when it is installed.
cat >"$package/package.json" <<JSON
{
  "name": "primer-first-run",
  "version": "$version",
  "description": "Conformance suites for a plugin's zub hook-check: primer_first_run and primer_host_conditions, with a stand-in zub",
  "license": "MIT",
  "keywords": ["zub", "hook-check", "conformance", "test"],
  "bin": {
    "primer_first_run": "bin/primer_first_run",
    "primer_host_conditions": "bin/primer_host_conditions"
  },
  "files": [
    "bin/primer_first_run",
    "bin/primer_host_conditions",
    "libexec/primer_first_run/primer_reaper",
    "libexec/primer_first_run/zub"
  ],
  "os": ["$os"],
  "cpu": ["$cpu"]
}
JSON

mkdir -p "$out"
out=$(cd "$out" && pwd)
tarball="$out/primer-first-run-$version.tgz"
rm -f "$tarball"
say "packing $tarball"
# npm writes its logs under its cache; this step needs nothing from it, nor from the network.
(cd "$package" && npm pack --ignore-scripts --offline --pack-destination "$out" >"$staging/pack.log" 2>&1) || {
  cat "$staging/pack.log" >&2
  die "npm pack failed"
}
[ -f "$tarball" ] || die "npm pack wrote no $tarball"
echo "$tarball"
