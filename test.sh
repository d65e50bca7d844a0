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
