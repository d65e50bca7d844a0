#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
# The builds come first, one after another on both cores; then the suites
# run two at a time where they do not share a resource (the Windows suite,
# which ends Wine's sessions between its window tests, beside the native
# ones), each suite's log shown whole when it ends.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
logs=build/logs
mkdir -p "$logs"

stage() { echo "=== $* ($(date -u +%T))"; }

stage "checks of the source"
tests/check-no-globals.sh

# The Windows program's end-to-end tests use the release build's test runner.
for preset in release asan tsan windows; do
  stage "build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
stage "build fuzz"
scripts/fuzz.sh --build-only

# suite NAME COMMAND...: runs a suite into its log; its status in NAME.status.
suite() {
  local name=$1
  shift
  local status=0
  "$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
  echo "$status" >"$logs/$name.status"
}
# shown NAME: the log of a suite that ended, and whether it passed.
shown() {
  stage "$1"
  cat "$logs/$1.log"
  [ "$(cat "$logs/$1.status")" = 0 ] || { echo "FAILED: $1" >&2; return 1; }
}

failed=0
stage "tests: windows beside release, asan and tsan"
suite windows ctest --preset windows &
windows=$!
for preset in release asan tsan; do
  suite "$preset" ctest --preset "$preset"
  shown "$preset" || failed=1
done
wait "$windows"
shown windows || failed=1

# The release packages (the Windows program and the .deb rebuilt from a
# clone of the commit to the same bytes, the .deb checked, installed and
# removed) beside the fuzz targets, each for a short while (scripts/fuzz.sh
# 1800 for a long run).
stage "packages beside fuzz"
suite packages bash -c 'scripts/package.sh && tests/package-test.sh' &
packages=$!
suite fuzz scripts/fuzz.sh 15
wait "$packages"
shown packages || failed=1
shown fuzz || failed=1
[ "$failed" = 0 ] || exit 1

# No test writes outside its own temporary or build folder: the checkout holds
# nothing that is neither tracked nor ignored.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  stray=$(git status --porcelain --untracked-files=all | grep '^??' || true)
  if [ -n "$stray" ]; then
    echo "=== files left in the checkout by the tests:" >&2
    echo "$stray" >&2
    exit 1
  fi
fi
stage "all passed"
