#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

# The Windows program's end-to-end tests use the release build's test runner.
for preset in release asan windows; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# The release packages: built, the Windows program rebuilt in two other
# folders to the same bytes, the .deb checked, installed and removed.
echo "=== packages"
scripts/package.sh
tests/package-test.sh

# Each fuzz target for a short while (scripts/fuzz.sh 1800 for a long run).
echo "=== fuzz"
scripts/fuzz.sh 15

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
