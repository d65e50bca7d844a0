#!/usr/bin/env bash
# Builds the fuzz targets and runs each for SECONDS (default 20), with a seed
# corpus made by our fixture writer. For a long run: scripts/fuzz.sh 1800
# Names after SECONDS run only those targets (fuzz_export fuzz_import ...).
# Findings (crash-*, leak-*, oom-*, timeout-*) are left in build/fuzz/findings.
#   scripts/fuzz.sh --build-only   builds them and runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=no
[ "${1:-}" = --build-only ] && { build_only=yes; shift; }
seconds=${1:-20}
shift || true
targets=("$@")
commands=(export import test add list sums extract print remove layer diff find)
decoders=(png jpeg bmp dds tga sound preview)
fuzz_targets=(fuzz_archive_reader fuzz_split_command_line "${commands[@]/#/fuzz_}"
  "${decoders[@]/#/fuzz_image_}")
scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${fuzz_targets[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target make-sample make-image-seeds >/dev/null
[ "$build_only" = yes ] && exit 0

seeds=build/fuzz/seeds
mkdir -p "$seeds/archives" "$seeds/lines" "$seeds/images" build/fuzz/findings
build/release/tests/make-sample "$seeds/archives/demo.pod"
printf 'POD6' >"$seeds/archives/magic-only.pod"
printf 'prog -e "a b" c""d ""' >"$seeds/lines/quotes.txt"
build/release/tests/make-image-seeds "$seeds/images"

# ASan's quarantine of freed memory would count against the RSS limit.
export ASAN_OPTIONS=quarantine_size_mb=16:malloc_context_size=8
status=0
run() {
  local target=$1 corpus=$2
  if ((${#targets[@]})) && [[ " ${targets[*]} " != *" $target "* ]]; then
    return
  fi
  mkdir -p "build/fuzz/corpus/$target"
  echo "=== $target for ${seconds}s"
  # Standard output carries what -p writes: not for the log.
  if ! build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -rss_limit_mb=256 \
      -max_len=65536 -timeout=10 -artifact_prefix=build/fuzz/findings/"$target"- \
      -print_final_stats=1 "build/fuzz/corpus/$target" "$corpus" \
      >/dev/null 2>build/fuzz/"$target".log; then
    echo "FINDING in $target:"
    tail -40 build/fuzz/"$target".log
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" build/fuzz/"$target".log | tail -2
  fi
}
run fuzz_archive_reader "$seeds/archives"
for command in "${commands[@]}"; do
  run "fuzz_$command" "$seeds/archives"
done
run fuzz_split_command_line "$seeds/lines"
for decoder in "${decoders[@]}"; do
  run "fuzz_image_$decoder" "$seeds/images"
done
exit $status
