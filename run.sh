#!/usr/bin/env bash
# Installs what is missing, builds the release program and runs it with the
# given arguments, e.g. ./run.sh -e samples/demo.pod demo-out
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh" native
cmake -S "$here" --preset release >/dev/null
cmake --build "$here/build/release" --target korvalis-pod-tool >&2
exec "$here/build/release/korvalis-pod-tool" "$@"
