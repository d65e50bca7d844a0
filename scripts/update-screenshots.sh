#!/usr/bin/env bash
# Copies the screenshots that the window scenario tests took (into
# build/<preset>/screenshots) into docs/, where the README shows them. Run by
# hand after ./test.sh, or after ctest of the release and windows presets.
set -euo pipefail
cd "$(dirname "$0")/.."
copied=0
for shot in build/release/screenshots/*.png build/windows/screenshots/*.png; do
  [ -f "$shot" ] || continue
  cp "$shot" docs/
  echo "docs/$(basename "$shot")"
  copied=$((copied + 1))
done
if [ "$copied" -eq 0 ]; then
  echo "No screenshots under build/*/screenshots: run ./test.sh first." >&2
  exit 1
fi
