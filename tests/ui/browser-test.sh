#!/usr/bin/env bash
# UI tests of the browse window: the real window on a virtual display
# (Xvfb), driven with xdotool as a person would, screenshots with ImageMagick.
#
#   browser-test.sh PROGRAM X-CLOSE SCREENSHOT-DIR [RUNNER [DRAG-PEER]]
#
# PROGRAM is the Linux program or the .exe (then RUNNER is wine). DRAG-PEER,
# when given, is the other end of drags out of and into the window. The files
# the window writes are checked with the program's own -x, -l and -t.
set -u
program=$1 xclose=$2 shots=$3 runner=${4:-} peer=${5:-}
platform=linux
[[ $program == *.exe ]] && platform=windows
name="Korvalis POD Tool"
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

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
if [ "$runner" = wine ]; then
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
fi

wait_window() {
  local id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_gone() {
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_file() {
  for _ in $(seq 100); do [ -e "$1" ] && return 0; sleep 0.1; done
  return 1
}
# The program's own console commands, on the program itself.
tool() { (cd "$work" && $runner "$work/bin/$(basename "$program")" "$@") 2>/dev/null; }

# Starts the window in $work with the arguments given.
start() {
  rm -f "$work/status"
  (cd "$work" && $runner "$work/bin/$(basename "$program")" "$@" </dev/null >"$work/out" 2>"$work/err"
   echo $? >"$work/status") &
  pids+=($!)
}
wait_end() {
  for _ in $(seq 150); do
    [ -s "$work/status" ] && { cat "$work/status"; return 0; }
    sleep 0.1
  done
  echo timeout
}
keys() { xdotool key --delay 80 "$@"; sleep 0.4; }
typed() { xdotool type --delay 60 "$1"; sleep 0.3; }

# Types into the picker titled $1 the folder $2 (in $work) and confirms.
choose_folder() {
  local id
  id=$(wait_window "$1") || return 1
  sleep 0.5
  xdotool windowfocus --sync "$id" 2>/dev/null
  if [ $platform = windows ]; then
    typed "Z:${work//\//\\}\\$2"
    keys Return
  else
    # A typed absolute path is taken as typed.
    typed "$work/$2"
    keys Return
  fi
  wait_gone "$1"
}

mkdir "$work/bin" "$work/extracted"
cp "$program" "$work/bin/"
# The Linux program's windows are in the module beside it.
module=$(dirname "$program")/korvalis-pod-tool-gui.so
[ -e "$module" ] && cp "$module" "$work/bin/"
cp "$sample" "$work/demo.pod"
title="demo.pod - $name"

# 1. Open the sample; filter; select; extract; the files as -x writes them.
tool -x demo.pod expected '*.ini' >/dev/null
start -b demo.pod
if id=$(wait_window "$title"); then
  ok "the window opens on the archive, titled \"$title\""
  sleep 1
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+f
  typed "*.ini"
  keys Return ctrl+a
  import -window "$id" "$shots/browser-$platform.png" && ok "screenshot $shots/browser-$platform.png"
  keys ctrl+e
  check "Ctrl+E asks for the folder" 'choose_folder "Select the folder" extracted'
  check "the selected entry is extracted" 'wait_file "$work/extracted/data/config.ini"'
  check "as -x writes it" 'cmp -s "$work/extracted/data/config.ini" "$work/expected/data/config.ini"'

  # 2. Remove one entry, rename another, save; the .NEW read back.
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+f ctrl+a BackSpace
  typed "readme.txt"
  keys Return ctrl+a Delete
  check "a change puts * in the title" 'wait_window "\\*$title" >/dev/null'
  keys ctrl+f ctrl+a BackSpace
  typed "level1.map"
  keys Return ctrl+a F2
  if [ $platform = windows ]; then
    # Windows renames in place, in the list: the name is typed over.
    typed "data/levels/first.map"
    keys Return
  elif dialog=$(wait_window "$name"); then
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    keys ctrl+a
    typed "data/levels/first.map"
    keys Return
    check "the rename dialog closes" 'wait_gone "$name"'
  else
    fail "F2 asks for the new name"
  fi
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+s
  check "Ctrl+S writes demo.pod.NEW" 'wait_file "$work/demo.pod.NEW" && wait_window "$title" >/dev/null'
  listing=$(tool -l demo.pod.NEW)
  check "the .NEW holds the renamed entry" 'grep -q " data/levels/first.map" <<<"$listing"'
  check "and not the removed one" '! grep -q " readme.txt" <<<"$listing"'
  check "and tests intact" 'tool -t demo.pod.NEW >/dev/null'
  check "the open archive is unchanged" 'cmp -s "$work/demo.pod" "$sample"'

  # 3. An unsaved change, then the close box: Don't save (N) ends the
  #    program with status 0 and writes nothing.
  rm "$work/demo.pod.NEW"
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+z
  check "Ctrl+Z undoes the rename, the change unsaved" 'wait_window "\\*$title" >/dev/null'
  "$xclose" "$id"
  if ask=$(wait_window "$name"); then
    ok "closing asks about the unsaved changes"
    xdotool windowfocus --sync "$ask" 2>/dev/null
    keys n
  else
    fail "closing asks about the unsaved changes"
  fi
  status=$(wait_end)
  check "Don't save ends the program with status 0 (got $status)" '[ "$status" = 0 ]'
  check "and writes nothing" '[ ! -e "$work/demo.pod.NEW" ]'
else
  fail "the window opens on the archive ($(cat "$work/err"))"
fi

# 4. A file that is no archive opens the window empty, with a message.
printf '=pod\nPerl documentation\n' >"$work/perl.pod"
start perl.pod
windows() { xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | wc -l; }
for _ in $(seq 150); do [ "$(windows)" -ge 2 ] && break; sleep 0.1; done
if [ "$(windows)" -ge 2 ]; then
  ok "a file that is no archive opens the window with a message"
  keys Return
  for _ in $(seq 50); do [ "$(windows)" -eq 1 ] && break; sleep 0.1; done
  "$xclose" "$(wait_window "$name")"
  status=$(wait_end)
  check "the empty window closes with status 0 (got $status)" '[ "$status" = 0 ]'
else
  fail "a file that is no archive opens the window with a message"
fi

# 5. Pictures preview as pictures: a red PNG, a blue JPEG and a green DXT1
#    texture, added with the tool's own -a, each selected alone shows its
#    colour in the window; the texture's is the README's screenshot. A
#    sound's Play button plays it or, as on a virtual display with no sound
#    output, tells why; either way the window goes on.
mkdir -p "$work/pictures/art"
convert -size 96x64 xc:red "$work/pictures/art/red.png"
convert -size 96x64 xc:blue -quality 95 "$work/pictures/art/blue.jpg"
convert -size 96x64 xc:lime -define dds:compression=dxt1 -define dds:mipmaps=0 \
  "$work/pictures/art/green.dds"
# (a second of 8-bit mono silence at 8000 Hz)
{ printf 'RIFF\x64\x1f\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00'
  printf '\x40\x1f\x00\x00\x01\x00\x08\x00data\x40\x1f\x00\x00'
  head -c 8000 /dev/zero | tr '\0' '\200'; } >"$work/pictures/art/beep.wav"
tool -a demo.pod pictures >/dev/null
mv "$work/demo.pod.NEW" "$work/pictures.pod"
# The share of the window's pixels near colour $2 in screenshot $1.
share() { convert "$1" -fuzz 12% -fill black +opaque "$2" -fill white -opaque "$2" \
  -colorspace gray -format "%[fx:mean]" info: 2>/dev/null; }
start -b pictures.pod
if id=$(wait_window "pictures.pod - $name"); then
  sleep 1
  for picture in "red.png red" "blue.jpg blue" "green.dds lime"; do
    read -r file colour <<<"$picture"
    xdotool windowfocus --sync "$id" 2>/dev/null
    keys ctrl+f ctrl+a BackSpace
    typed "*$file"
    keys Return ctrl+a
    sleep 1
    # (beside the README's screenshots, not among them)
    mkdir -p "$shots/checks"
    shot=$shots/checks/browser-$platform-$colour.png
    import -window "$id" "$shot"
    seen=$(share "$shot" "$colour")
    check "$file previews as a picture ($seen of the window $colour)" \
      'awk -v s="$seen" "BEGIN { exit !(s > 0.005) }"'
    [ "$file" = green.dds ] && cp "$shot" "$shots/browser-texture-$platform.png"
  done
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+f ctrl+a BackSpace
  typed "*beep.wav"
  keys Return ctrl+a
  sleep 0.5
  keys ctrl+p
  sleep 1
  if alert=$(wait_window "$name"); then
    ok "Play with no sound output tells why"
    xdotool windowfocus --sync "$alert" 2>/dev/null
    keys Return
    check "and the message closes" 'wait_gone "$name"'
  elif [ $platform = windows ]; then
    ok "Play plays the sound (Wine has a sound output)"
    keys ctrl+p
  else
    fail "Play with no sound output tells why"
  fi
  "$xclose" "$id"
  status=$(wait_end)
  check "the window closes with status 0 (got $status)" '[ "$status" = 0 ]'
else
  fail "the window opens on pictures.pod ($(cat "$work/err"))"
fi

# 6. The keyboard alone: into a folder and into its subfolder, a selection
#    made with Shift, removed; back up; a filter, an entry removed and the
#    removal undone; saved; the .NEW has what the keys did.
rm -f "$work/demo.pod.NEW"
start -b demo.pod
if id=$(wait_window "$title"); then
  sleep 1
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys Home Return
  keys Home Return
  keys Home shift+End Delete
  check "keys alone remove a selection made with Shift" 'wait_window "\\*$title" >/dev/null'
  keys BackSpace BackSpace ctrl+f
  typed "readme.txt"
  keys Return Home Delete ctrl+z ctrl+s
  check "and save it" 'wait_file "$work/demo.pod.NEW" && wait_window "$title" >/dev/null'
  listing=$(tool -l demo.pod.NEW)
  check "the .NEW lacks the two entries of data/levels" '! grep -q "level[12].map" <<<"$listing"'
  check "and keeps the others, the removal undone among them" \
    'grep -q " readme.txt" <<<"$listing" && grep -q " data/config.ini" <<<"$listing"'
  "$xclose" "$id"
  status=$(wait_end)
  check "the saved window closes with status 0 (got $status)" '[ "$status" = 0 ]'
else
  fail "the window opens for the keyboard ($(cat "$work/err"))"
fi

# 7. Drags: an entry dragged out of the list to a drop target of the test's
#    own arrives as -x writes it; a file dragged in from a drag source of
#    its own is added, and saved.
if [ -n "$peer" ]; then
  rm -f "$work/demo.pod.NEW"
  printf 'dragged in\n' >"$work/dragged.txt"
  start -b demo.pod
  if id=$(wait_window "$title"); then
    sleep 1
    xdotool windowfocus --sync "$id" 2>/dev/null
    keys ctrl+f
    typed "*.ini"
    keys Return
    # drag $1 $2 to $3 $4, by small steps as a hand moves
    drag() {
      xdotool mousemove "$1" "$2"; sleep 0.3
      xdotool mousedown 1; sleep 0.3
      for k in 1 2 3 4 5 6 7 8; do
        xdotool mousemove $(($1 + ($3 - $1) * k / 8)) $(($2 + ($4 - $2) * k / 8)); sleep 0.25
      done
      sleep 0.5; xdotool mousemove $(($3 + 5)) $(($4 + 5)); sleep 0.3
      xdotool mouseup 1; sleep 1
    }
    eval "$(xdotool getwindowgeometry --shell "$id")"
    # (Wine's drags reach only its own windows: none of the test's.)
    if [ $platform = linux ]; then
      "$peer" target "$work/dropped" 2>/dev/null &
      pids+=($!)
      if wait_window "drop target" >/dev/null; then
        # (the one row the filter shows, below the list's header)
        drag $((X + 300)) $((Y + 108)) 1110 210
        dropped=$(head -1 "$work/dropped" 2>/dev/null)
        check "an entry dragged out arrives as a file" '[ -f "$dropped" ]'
        check "as -x writes it" 'cmp -s "$dropped" "$work/expected/data/config.ini"'
      else
        fail "the drop target opens"
      fi
    fi
    "$peer" source "$work/dragged.txt" 2>/dev/null &
    pids+=($!)
    if wait_window "drag source" >/dev/null; then
      drag 1100 200 $((X + 440)) $((Y + 300))
      check "a file dragged in is added" 'wait_window "\\*$title" >/dev/null'
      # (a click in the list's empty part: Wine gives the keys back to the
      # window only then)
      xdotool mousemove $((X + 440)) $((Y + 400)) click 1
      sleep 0.5
      keys ctrl+s
      check "and saved" 'wait_file "$work/demo.pod.NEW" && tool -l demo.pod.NEW | grep -q " dragged.txt"'
    else
      fail "the drag source opens"
    fi
    "$xclose" "$id"
    status=$(wait_end)
    check "the window closes with status 0 (got $status)" '[ "$status" = 0 ]'
    [ $platform = windows ] ||
      check "and the dragged file's private folder goes with it" '[ -n "$dropped" ] && [ ! -e "$dropped" ]'
  else
    fail "the window opens for the drags ($(cat "$work/err"))"
  fi
fi

# 8. Find in entries: the entries whose content holds a text (either case)
#    become the list's filter; extracting them all writes those alone.
mkdir "$work/found"
start -b demo.pod
if id=$(wait_window "$title"); then
  sleep 1
  xdotool windowfocus --sync "$id" 2>/dev/null
  keys ctrl+shift+f
  if dialog=$(wait_window "Find in Entries"); then
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    typed "SETTING_1"
    keys Return
    check "the question closes" 'wait_gone "Find in Entries"'
    check "the search ends" 'wait_gone "Finding"'
    sleep 1
    # (a click in the list's empty part: after the modal windows Wine gives
    # the keys back to the window only then)
    eval "$(xdotool getwindowgeometry --shell "$id")"
    xdotool mousemove $((X + 440)) $((Y + 400)) click 1
    sleep 0.5
    keys ctrl+f Return ctrl+a ctrl+e
    check "the entries found are extracted" 'choose_folder "Select the folder" found &&
      wait_file "$work/found/data/config.ini"'
    check "and no other" '[ "$(find "$work/found" -type f | wc -l)" = 1 ]'
    # (the file is there before the job's window has gone)
    wait_gone "Extracting"
    sleep 1
  else
    fail "Ctrl+Shift+F asks for the text"
  fi
  "$xclose" "$id"
  status=$(wait_end)
  check "the window closes with status 0 (got $status)" '[ "$status" = 0 ]'
else
  fail "the window opens for a find ($(cat "$work/err"))"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
