#!/usr/bin/env bash
# The kit as an npm package: packs BUILD_DIR (already built, not built again) with
# scripts/npm_pack.sh, checks what the tarball holds, installs it offline into an empty Node
# project and runs both suites from there with npx, as a plugin author would: against the
# README's Node zub (both pass), against the fault double (the expected scenarios fail with
# their messages) and with no zub named (the bundled stand-in, found inside the package).
# Prints how big the package is and how long it took from `npm install` to the first verdict.
# Usage: npm_package_test.sh BUILD_DIR SOURCE_DIR PROJECT_VERSION
set -euo pipefail

(($# == 3)) || { echo "usage: $0 BUILD_DIR SOURCE_DIR PROJECT_VERSION" >&2; exit 2; }
build=$(cd "$1" && pwd -P)
source=$(cd "$2" && pwd -P)
version=$3

failed=0
fail() { echo "FAIL: $*"; failed=1; }
die() { echo "FAIL: $*"; exit 1; }

# Nothing of how the test was started reaches npm or the suites: no npm settings, no suite
# flags, no zub fault, a locale, a umask, and a home, an npm cache and a TMPDIR of its own.
while IFS= read -r name; do
  case "$name" in
    npm_config_* | NPM_CONFIG_* | GTEST_* | PRIMER_* | ZUB_* | QOR_*) unset "$name" ;;
  esac
done < <(compgen -e)
export LC_ALL=C
umask 022
work=$(mktemp -d "$build/npm_package_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Stopped (Ctrl-C, a CTest timeout's SIGTERM), the folder goes too.
trap 'exit 130' INT
trap 'exit 143' TERM
work=$(cd "$work" && pwd -P)
mkdir -p "$work/home" "$work/tmp" "$work/project"
export HOME="$work/home" TMPDIR="$work/tmp" npm_config_cache="$work/npm-cache"
export npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
export npm_config_offline=true

# --- the tarball ------------------------------------------------------------------------------
tarball=$("$source/scripts/npm_pack.sh" --build-dir "$build" --out "$work/out") ||
  die "scripts/npm_pack.sh --build-dir $build failed"
[ "$tarball" = "$work/out/primer-first-run-$version.tgz" ] ||
  die "npm_pack.sh wrote '$tarball', not primer-first-run-$version.tgz in $work/out"
[ -f "$tarball" ] || die "no $tarball"

# Exactly what the kit needs, nothing else; the programs runnable by all, the rest readable.
expected_files="-rw-r--r-- package/LICENSE
-rw-r--r-- package/README.md
-rwxr-xr-x package/bin/primer_first_run
-rwxr-xr-x package/bin/primer_host_conditions
-rwxr-xr-x package/libexec/primer_first_run/primer_reaper
-rwxr-xr-x package/libexec/primer_first_run/zub
-rw-r--r-- package/package.json"
files=$(tar tvzf "$tarball" | awk '{ print $1, $NF }' | sort -k 2)
[ "$files" = "$expected_files" ] || fail "the tarball holds:
$files
expected:
$expected_files"

unpacked="$work/unpacked"
mkdir -p "$unpacked"
tar xzf "$tarball" -C "$unpacked"
for program in bin/primer_first_run bin/primer_host_conditions libexec/primer_first_run/primer_reaper \
  libexec/primer_first_run/zub; do
  [ -x "$unpacked/package/$program" ] || fail "$program is not executable in the tarball"
  if readelf -S -W "$unpacked/package/$program" | grep -q ' \.debug_'; then
    fail "$program has debug sections"
  fi
done

# No path of the build machine: not the build folder's, nor the source folder's (a failure
# names its scenario's line by the file's path in the project), anywhere.
for folder in "$build" "$source"; do
  if grep -rlaF -e "$folder/" "$unpacked"; then
    fail "the files above name the folder $folder"
  fi
done

# package.json: what npm installs the package by, and on which machines.
node - "$unpacked/package/package.json" "$version" <<'JS' || fail "package.json is not as expected"
'use strict';
const [file, version] = process.argv.slice(2);
const pkg = JSON.parse(require('fs').readFileSync(file, 'utf8'));
const problems = [];
const same = (what, got, want) => {
  if (JSON.stringify(got) !== JSON.stringify(want)) {
    problems.push(`${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
  }
};
same('name', pkg.name, 'primer-first-run');
same('version', pkg.version, version);
same('license', pkg.license, 'MIT');
same('bin', pkg.bin, {primer_first_run: 'bin/primer_first_run',
                      primer_host_conditions: 'bin/primer_host_conditions'});
// Node's own names for the machine the test runs on, which is the one the kit was built on.
same('os', pkg.os, [process.platform]);
same('cpu', pkg.cpu, [process.arch]);
if (!Array.isArray(pkg.files)) problems.push('no files list');
// Nothing runs at install.
if ('scripts' in pkg) problems.push(`scripts: ${JSON.stringify(pkg.scripts)}`);
if ('gypfile' in pkg) problems.push('gypfile');
for (const p of problems) console.log(p);
process.exit(problems.length ? 1 : 0);
JS

# --- a plugin's project -----------------------------------------------------------------------
project="$work/project"
cd "$project"
printf '{\n  "name": "a-plugin",\n  "version": "1.0.0",\n  "private": true\n}\n' >package.json
# The README's Node zub, saved as the project's own `zub`.
awk '/^### A sound `zub` in Node/ { section = 1; next }
     section == 1 && /^```js$/ { section = 2; next }
     section == 2 && /^```$/ { exit }
     section == 2' "$source/README.md" >zub
[ -s zub ] || die "no \`\`\`js block under \"### A sound \`zub\` in Node\" in $source/README.md"
chmod 755 zub
fault_double="$build/bin/zub_fault_double"
[ -x "$fault_double" ] || die "no $fault_double: build the default preset first"

# verdicts REPORT: one line per scenario of a suite's JSON report, `NAME ok` or `NAME FAILED:
# MESSAGE` (the message is what follows GoogleTest's "Failed" line), sorted.
verdicts() {
  node - "$1" <<'JS' | sort
'use strict';
const report = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
for (const suite of report.testsuites) {
  for (const test of suite.testsuite) {
    if (!test.failures) {
      console.log(`${suite.name}.${test.name} ok`);
      continue;
    }
    const failure = test.failures[0].failure;
    const at = failure.indexOf('\nFailed\n');
    console.log(`${suite.name}.${test.name} FAILED: ${at < 0 ? failure : failure.slice(at + 8)}`);
  }
}
JS
}

# check_run NAME STATUS WANT ZUB_LINE: checks the run NAME of a suite (its output in NAME.out,
# its exit status in NAME.status, its JSON report in NAME.json): the exit status, the `zub under
# test` line and every scenario's verdict against WANT (lines as `verdicts` writes them).
check_run() {
  local name=$1 want_status=$2 want=$3 zub_line=$4 ok=1 status got
  status=$(<"$work/$name.status")
  [ "$status" = "$want_status" ] || { fail "$name: exit status $status, expected $want_status"; ok=0; }
  grep -qxF -e "$zub_line" "$work/$name.out" || { fail "$name: no line '$zub_line'"; ok=0; }
  got=$(verdicts "$work/$name.json" 2>&1) || true
  [ "$got" = "$want" ] || { fail "$name: verdicts
$got
expected:
$want"; ok=0; }
  if ((ok)); then
    echo "ok: $name"
  else
    echo "--- $name's output:"
    cat "$work/$name.out"
  fi
}

# expect_run NAME STATUS WANT ZUB_LINE -- COMMAND...: runs COMMAND (a suite), given a JSON
# report, and checks the run as check_run does.
expect_run() {
  local name=$1 status=0
  "${@:6}" --gtest_output="json:$work/$name.json" >"$work/$name.out" 2>&1 || status=$?
  echo "$status" >"$work/$name.status"
  check_run "${@:1:4}"
}

# listed SUITE: the suite's scenarios, as `verdicts` names them, each followed by ` ok`.
listed() {
  npx "$1" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 " ok" }' | sort
}

# The first run of a suite after installing is timed: from `npm install` to its first verdict.
started=$EPOCHREALTIME
npm install --no-audit --no-fund "$tarball" >"$work/install.out" 2>&1 || {
  cat "$work/install.out"
  die "npm install $tarball failed"
}
installed=$EPOCHREALTIME
# The first verdict's time, taken as the suite's output goes by; the README's zub.
{
  status=0
  npx primer_first_run --primer_zub=./zub --gtest_output="json:$work/seven_against_readme_zub.json" \
    2>&1 || status=$?
  echo "$status" >"$work/seven_against_readme_zub.status"
} | while IFS= read -r line; do
  [[ "$line" == '[       OK ]'* && ! -e "$work/first_verdict_at" ]] &&
    echo "$EPOCHREALTIME" >"$work/first_verdict_at"
  printf '%s\n' "$line"
done >"$work/seven_against_readme_zub.out"
[ -L node_modules/.bin/primer_first_run ] || fail "node_modules/.bin/primer_first_run is no link"
[ "$(npx primer_first_run --version)" = "primer_first_run $version" ] ||
  fail "primer_first_run --version says '$(npx primer_first_run --version)'"

seven=$(listed primer_first_run)
host=$(listed primer_host_conditions)
if [ -z "$seven" ] || [ -z "$host" ]; then die "a suite lists no scenarios"; fi

# The README's zub passes both suites.
check_run seven_against_readme_zub 0 "$seven" \
  "zub under test: \"$project/./zub\" (given by --primer_zub)"
expect_run host_against_readme_zub 0 "$host" \
  "zub under test: \"$project/./zub\" (given by --primer_zub)" \
  -- npx primer_host_conditions --primer_zub=./zub

# with_failures FAILURES VERDICTS: the verdicts ("NAME ok" lines), with the scenarios that
# FAILURES names ("NAME FAILED: message" lines) failing instead, sorted.
with_failures() {
  {
    printf '%s\n' "$1"
    grep -vxF -f <(printf '%s\n' "$1" | awk '{ print $1 " ok" }') <<<"$2"
  } | sort
}

# A zub that never offers the primer fails exactly the four scenarios that wait for an offer.
never_offer_failures="primer_first_run.first_install_emits_primer_and_writes_sentinel FAILED: expected PreToolUse additionalContext envelope; stdout= stderr=
primer_first_run.no_sentinel_first_install_does_not_require_perch FAILED: perch-less first install MUST still emit the primer; stdout=
primer_first_run.primer_body_contains_verbatim_blurb FAILED: expected PreToolUse envelope; stdout=
primer_first_run.second_invocation_does_not_re_prompt FAILED: first invocation must emit primer; got: "
want=$(with_failures "$never_offer_failures" "$seven")
ZUB_FAULT=never_offer expect_run seven_against_never_offer 1 "$want" \
  "zub under test: \"$fault_double\" (given by --primer_zub)" \
  -- npx primer_first_run --primer_zub="$fault_double"

# One that keeps its sentinel in the user's home fails the two that keep the homes apart.
home_failures="primer_host_conditions.first_runs_on_a_new_machine_make_the_plugin_home_once FAILED: first runs on a new machine must make the missing plugin home (QOR_HOME); it does not exist after round 1
primer_host_conditions.homes_apart_first_run_records_in_plugin_home FAILED: homes apart: sentinel must be written in the plugin home (QOR_HOME); got: None"
want=$(with_failures "$home_failures" "$host")
ZUB_FAULT=sentinel_in_home expect_run host_against_sentinel_in_home 1 "$want" \
  "zub under test: \"$fault_double\" (given by --primer_zub)" \
  -- npx primer_host_conditions --primer_zub="$fault_double"

# No zub named: the stand-in inside the package, found from the suite's real place.
expect_run seven_against_bundled_stand_in 0 "$seven" \
  "zub under test: \"$project/node_modules/primer-first-run/libexec/primer_first_run/zub\" (installed with the kit, the bundled stand-in)" \
  -- npx primer_first_run

# --- how big, how long ---------------------------------------------------------------------------
if [ -e "$work/first_verdict_at" ]; then
  first_verdict=$(<"$work/first_verdict_at")
  echo "tarball: $(stat -c %s "$tarball") bytes; unpacked: $(du -sb --apparent-size "$unpacked/package" | cut -f1) bytes"
  awk -v a="$started" -v b="$installed" -v c="$first_verdict" 'BEGIN {
    printf "npm install: %.2f s; from npm install to the first verdict of npx primer_first_run: %.2f s\n",
      b - a, c - a }'
fi
exit "$failed"
