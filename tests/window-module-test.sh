#!/usr/bin/env bash
# The Linux program loads no window library for its console commands, and
# its windows come from the module beside it:
#   window-module-test.sh PROGRAM MODULE SAMPLE
set -uo pipefail
program=$1 module=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
window_libraries='libX11|libxcb|libfltk|libQt|libfontconfig|libfreetype|libwayland|libGL'

# 1. The program needs no window library, and a console command loads none.
needed=$(ldd "$program")
if grep -Eq "$window_libraries" <<<"$needed"; then
  fail "the program needs a window library: $(grep -E "$window_libraries" <<<"$needed")"
else
  ok "the program needs no window library"
fi
loaded=$(LD_DEBUG=files "$program" -l "$sample" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p')
if grep -Eq "$window_libraries|korvalis-pod-tool-gui" <<<"$loaded"; then
  fail "-l loaded a window library: $(grep -E "$window_libraries|korvalis-pod-tool-gui" <<<"$loaded" | sort -u)"
else
  ok "-l loads no window library"
fi
# The console runs where no window library is: the loader given only the
# libraries the program names but window libraries (no system cache, no
# system folders).
mkdir "$work/libs"
awk '$3 ~ /^\// {print $3}' <<<"$needed" | grep -Ev "$window_libraries" |
  xargs -r cp -L -t "$work/libs"
loader=$(awk '$1 ~ /^\/.*ld-linux/ {print $1}' <<<"$needed")
out=$("$loader" --inhibit-cache --library-path "$work/libs" "$program" -l "$sample" 2>&1) &&
  grep -q "^7 files, " <<<"$out" &&
  ok "-l runs with no window library on the system" || fail "-l without window libraries: $out"
# The module takes every symbol of ours from the program.
missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '{print $2}' | grep '^_ZN' | sort -u) \
  <(nm -D --defined-only "$program" | awk '{print $3}' | sort -u) |
  grep -E '_ZN[0-9]+(Browser|Dialog|Platform|Quenzil|WindowModule)' || true)
[ -z "$missing" ] && ok "the program gives the module all of our code it uses" ||
  fail "the module needs what the program lacks: $missing"

# 2. Without the module: where a display is named, the package to install;
# where none is, what the windows say without a display, as before.
mkdir "$work/alone"
cp "$program" "$work/alone/"
alone=$work/alone/$(basename "$program")
out=$(DISPLAY=:99 "$alone" -b 2>&1 >/dev/null); status=$?
[ "$status" = 1 ] && [ "$(tail -n 1 <<<"$out")" = "The window needs the package korvalis-pod-tool-gui." ] &&
  ok "a display and no module: the package named" || fail "a display and no module: $status $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$alone" -b 2>&1 >/dev/null); status=$?
[ "$status" = 1 ] && grep -q "The browse window needs a graphical display" <<<"$out" &&
  ok "no display and no module: as without a display" || fail "no display, no module: $status $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$alone" </dev/null 2>&1 >/dev/null); status=$?
[ "$status" = 1 ] && grep -q "The launcher dialog needs a graphical display" <<<"$out" &&
  ok "the launcher without a display: as before" || fail "launcher without a display: $status $out"
# An archive named alone, without a display, is the console's as before.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$alone" "$sample" 2>&1); status=$?
! grep -q "korvalis-pod-tool-gui" <<<"$out" && ok "a lone archive without a display: no window" ||
  fail "a lone archive without a display: $out"

# 3. A module that does not load is named with the loader's reason.
echo "not a module" >"$work/alone/korvalis-pod-tool-gui.so"
out=$(DISPLAY=:99 "$alone" -b 2>&1 >/dev/null); status=$?
[ "$status" = 1 ] && grep -q 'Cannot load ".*korvalis-pod-tool-gui.so"' <<<"$out" &&
  ok "a broken module is named" || fail "a broken module: $status $out"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
