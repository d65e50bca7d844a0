#!/usr/bin/env bash
# UI tests of the launcher dialog: the real window on a virtual display
# (Xvfb), driven with xdotool as a person would, screenshots with ImageMagick.
#
#   launcher-test.sh PROGRAM X-CLOSE SCREENSHOT-DIR [RUNNER]
#
# PROGRAM is the Linux program or the .exe (then RUNNER is wine).
set -u
program=$1 xclose=$2 shots=$3 runner=${4:-}
platform=linux
[[ $program == *.exe ]] && platform=windows
title="Korvalis POD Tool"
sample="$(cd "$(dirname "$0")/../.." && pwd)/samples/demo.pod"

work=$(mktemp -d)
mkdir -p "$shots"
passed=0 failed=0
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAILED: $1"; failed=$((failed + 1)); }
check() { if eval "$2"; then ok "$1"; else fail "$1"; fi; }

# A display of our own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# Wine keeps one desktop per session, made by the session's first program:
# end any session started without this display (by earlier tests).
if [ "$runner" = wine ]; then
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
fi

# Waits for a window whose title is exactly $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits until no window titled $1 is shown.
wait_gone() {
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the program's output holds $1.
wait_output() {
  for _ in $(seq 300); do
    grep -q "$1" "$work/out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Starts the program without arguments in $work, its standard input a pipe
# kept open on descriptor 7 (the ENTER of the final pause goes there).
start() {
  rm -f "$work/in" "$work/out" "$work/status"
  mkfifo "$work/in"
  (cd "$work" && $runner "$work/bin/$(basename "$program")" <"$work/in" >"$work/out" 2>"$work/err"
   echo $? >"$work/status") &
  pids+=($!)
  exec 7>"$work/in"
}

# Waits for the program to end; prints its exit status.
wait_end() {
  for _ in $(seq 150); do
    [ -s "$work/status" ] && { cat "$work/status"; return 0; }
    sleep 0.1
  done
  echo timeout
}

# Types into the picker titled $1 what a person would to choose $2 (a file
# or folder in $work), and confirms.
choose() {
  local id
  id=$(wait_window "$1") || return 1
  sleep 0.5
  xdotool windowfocus --sync "$id" 2>/dev/null
  if [ $platform = windows ]; then
    xdotool type --delay 60 "Z:${work//\//\\}\\$2"
    sleep 0.3
    xdotool key Return
  else
    # A typed absolute path is taken as typed.
    xdotool type --delay 60 "$work/$2"
    sleep 0.3
    xdotool key Return
  fi
  wait_gone "$1"
}

mkdir "$work/bin" "$work/exported"
cp "$program" "$work/bin/"
# The Linux program's windows are in the module beside it.
module=$(dirname "$program")/korvalis-pod-tool-gui.so
[ -e "$module" ] && cp "$module" "$work/bin/"
cp "$sample" "$work/demo.pod"

# 1. The form: its title, its client size, a screenshot.
start
if id=$(wait_window "$title"); then
  ok "the launcher opens, titled \"$title\""
  sleep 1
  geometry=$(xdotool getwindowgeometry "$id" | sed -n 's/.*Geometry: //p')
  check "its client area is 460x215 (got $geometry)" '[ "$geometry" = 460x215 ]'
  import -window "$id" "$shots/launcher-$platform.png" && ok "screenshot $shots/launcher-$platform.png"

  # 2. Export through both pickers; the pause after the command.
  xdotool mousemove --window "$id" 45 195 click 1
  check "Export opens the archive picker" 'choose "Select the POD file" demo.pod'
  check "then the folder picker" 'choose "Select the folder" exported'
  check "the export runs in the console" 'wait_output "Press ENTER to exit."'
  check "every entry is written" '[ -f "$work/exported/data/levels/level1.map" ] && [ -f "$work/exported/textures/stone.dds" ]'
  check "the output names the archive" 'grep -q "Exporting files from demo.pod to exported..." "$work/out"'
  check "the launcher is closed while the program waits" 'wait_gone "$title"'
  echo >&7
  status=$(wait_end)
  check "ENTER ends the program with status 0 (got $status)" '[ "$status" = 0 ]'
else
  fail "the launcher opens, titled \"$title\" ($(cat "$work/err"))"
fi
exec 7>&-

# 2b. A folder typed that does not exist yet is taken as typed, also with a
#     separator at its end: the export makes it.
if [ $platform = linux ]; then
  for typed in fresh-out slash-out/; do
    start
    if id=$(wait_window "$title"); then
      sleep 1
      xdotool mousemove --window "$id" 45 195 click 1
      choose "Select the POD file" demo.pod
      check "the typed new folder $typed is taken" 'choose "Select the folder" "$typed"'
      check "and the export goes into it" 'wait_output "Press ENTER to exit." && [ -f "$work/${typed%/}/readme.txt" ]'
      echo >&7
      wait_end >/dev/null
    else
      fail "the launcher opens for a new folder ($(cat "$work/err"))"
    fi
    exec 7>&-
  done
fi

# 3. Cancelling either picker leaves the form; the close box ends the
#    program without a pause.
start
if id=$(wait_window "$title"); then
  sleep 1
  xdotool mousemove --window "$id" 414 195 click 1
  picker=$(wait_window "Select the POD file")
  check "Import opens the archive picker" '[ -n "$picker" ]'
  xdotool windowfocus --sync "$picker" 2>/dev/null
  xdotool key Escape
  check "cancelling it closes the picker" 'wait_gone "Select the POD file"'
  check "and leaves the launcher open" 'wait_window "$title" >/dev/null'
  xdotool mousemove --window "$id" 45 195 click 1
  check "Export starts again at the archive picker" 'choose "Select the POD file" demo.pod'
  folder=$(wait_window "Select the folder")
  xdotool windowfocus --sync "$folder" 2>/dev/null
  xdotool key Escape
  check "cancelling the folder picker leaves the launcher open" 'wait_gone "Select the folder" && wait_window "$title" >/dev/null'
  check "nothing has run" '! grep -q "Exporting\|Importing" "$work/out"'
  "$xclose" "$id"
  status=$(wait_end)
  check "the close box ends the program with status 0 (got $status)" '[ "$status" = 0 ]'
  check "without the pause" '! grep -q "Press ENTER" "$work/out"'
else
  fail "the launcher opens again"
fi
exec 7>&-

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
