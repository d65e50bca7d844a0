#!/usr/bin/env bash
# Builds the release packages: build/packages/korvalis-pod-tool-<version>-win64.zip
# (the .exe and the README) and the Linux .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
mkdir -p build/packages
for preset in release windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack -B "$PWD/../packages" >/dev/null)
done
rm -rf build/packages/_CPack_Packages
ls -l build/packages
