#!/usr/bin/env bash
# Checks that a Windows program imports only DLLs that every Windows has, so
# that it runs as one file with nothing beside it.
set -euo pipefail
program="$1"
allowed="kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll comctl32.dll
comdlg32.dll advapi32.dll shlwapi.dll gdiplus.dll uxtheme.dll msvcrt.dll ucrtbase.dll
bcrypt.dll winmm.dll"

imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table found in $program"; exit 1; }
status=0
for dll in $imports; do
  lower=$(echo "$dll" | tr 'A-Z' 'a-z')
  if tr ' ' '\n' <<<"$allowed" | grep -x "$lower" >/dev/null; then
    echo "ok: $dll"
  else
    echo "NOT ALLOWED: $dll"
    status=1
  fi
done
exit $status
