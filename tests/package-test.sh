#!/usr/bin/env bash
# Checks the two .debs that scripts/package.sh built (the console program,
# and its windows' module), as a user would meet them:
#  - each one's Depends names the package of every library its file needs
#    directly, and what those depend on covers every library ldd lists; the
#    module's names the program of its own version; nothing the console
#    package brings is a window library;
#  - lintian finds no error nor warning in them;
#  - installed with apt-get, the program runs for a user who cannot write
#    beside it, its manual page is found, the desktop entry is valid and the
#    MIME database knows the archives; without the module, a window names
#    the package to install; then both are removed again;
#  - the packages carry the project's license, and the zip the notices of
#    the libraries linked into the .exe.
# Installing needs root (or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls build/packages/korvalis-pod-tool_*_"$(dpkg --print-architecture)".deb)
gui_deb=$(ls build/packages/korvalis-pod-tool-gui_*_"$(dpkg --print-architecture)".deb)
version=$(dpkg-deb -f "$deb" Version)
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package that holds a library file, under either name that merged /usr
# gives it.
package_of() {
  local path=$1 candidate
  for candidate in "$path" "$(realpath "$path")"; do
    for form in "$candidate" "${candidate#/usr}" "/usr${candidate}"; do
      if dpkg -S "$form" >/dev/null 2>&1; then
        dpkg -S "$form" | head -1 | cut -d: -f1
        return
      fi
    done
  done
  echo "?$path"
}

# check_depends DEB FILE: the Depends of DEB, which holds FILE (a path below
# its root); what they bring, with what that depends on, goes to
# $work/closure.
check_depends() {
  local deb=$1 file=$2 depends named
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$(basename "$deb"): $depends"
  named=$(echo "$depends" | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g' | sort -u)
  mkdir -p "$work/root"
  dpkg-deb -x "$deb" "$work/root"
  ldd "$work/root/$file" >"$work/ldd"
  # What the file names itself must be named in Depends.
  for soname in $(objdump -p "$work/root/$file" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v so="$soname" '$1 == so {print $3}' "$work/ldd")
    package=$(package_of "$path")
    grep -qx "$package" <<<"$named" || fail "$soname ($package) is not in Depends of $deb"
  done
  # What those libraries load comes with the packages Depends brings.
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances $(grep -v '^korvalis-pod-tool$' <<<"$named") |
    grep -v '^ ' | tr -d '<>' | sort -u)
  while read -r path; do
    package=$(package_of "$path")
    grep -qx "$package" <<<"$closure" || fail "$path ($package) comes with no dependency"
  done < <(awk '$3 ~ /^\// {print $3} $1 ~ /^\// {print $1}' "$work/ldd" | sort -u)
  echo "$closure" >"$work/closure"
}

echo "--- Depends"
check_depends "$deb" usr/lib/korvalis-pod-tool/korvalis-pod-tool
console_closure=$(cat "$work/closure")
check_depends "$gui_deb" usr/lib/korvalis-pod-tool/korvalis-pod-tool-gui.so
dpkg-deb -f "$gui_deb" Depends | grep -q "korvalis-pod-tool (= $version)" ||
  fail "the module's package does not depend on the program of its own version"
# A machine without a display installs no window library with the program.
window_packages=$(grep -E '^(libx11|libxcb|libfltk|libqt|qt6|libfontconfig|libfreetype|libwayland|libgl)' \
  <<<"$console_closure" || true)
[ -z "$window_packages" ] || fail "the console package brings window libraries: $window_packages"

echo "--- licenses"
# The project's license in both packages; in the zip, the notice of every
# library linked into the .exe.
for package in korvalis-pod-tool korvalis-pod-tool-gui; do
  grep -q '^License: Expat' "$work/root/usr/share/doc/$package/copyright" &&
    grep -q '^Copyright: 2026 The Korvalis POD Tool authors' \
      "$work/root/usr/share/doc/$package/copyright" ||
    fail "the copyright of $package does not give the MIT license"
done
zip=$(ls build/packages/korvalis-pod-tool-*-win64.zip)
listed=$(unzip -Z1 "$zip")
for notice in LICENSE.txt LICENSE-libdeflate.txt LICENSE-nlohmann-json.txt LICENSE-libpng.txt \
  LICENSE-libjpeg-turbo.txt LICENSE-libjpeg-turbo-IJG.txt LICENSE-libsquish.txt \
  LICENSE-libogg.txt LICENSE-libvorbis.txt \
  LICENSE-mingw-w64.txt LICENSE-gcc-runtime.txt LICENSE-zlib.txt; do
  grep -qx "$notice" <<<"$listed" || fail "the zip lacks $notice"
done
unzip -p "$zip" LICENSE.txt | grep "The Korvalis POD Tool authors" >/dev/null ||
  fail "the zip's LICENSE.txt is not the project's"
unzip -p "$zip" LICENSE-mingw-w64.txt | grep "winpthreads" >/dev/null ||
  fail "the zip lacks winpthreads' notice"
unzip -p "$zip" LICENSE-gcc-runtime.txt | grep "GCC RUNTIME LIBRARY EXCEPTION" >/dev/null ||
  fail "the zip lacks the GCC Runtime Library Exception"

echo "--- lintian"
# (as a user: lintian warns against running it as root)
chmod a+rx "$work"
cp "$deb" "$gui_deb" "$work/"
# (from a folder that user may enter: the clone's may be closed to it)
(cd "$work" && "${sudo[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  --reset-env lintian --fail-on error,warning "$(basename "$deb")" "$(basename "$gui_deb")") ||
  fail "lintian finds errors or warnings"

echo "--- installed"
for package in korvalis-pod-tool korvalis-pod-tool-gui; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "ok installed" >/dev/null; then
    echo "$package is installed already: not touching it" >&2
    exit 1
  fi
done
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -q --no-install-recommends "./$deb" "./$gui_deb" >/dev/null
trap '"${sudo[@]}" apt-get purge -y -q korvalis-pod-tool korvalis-pod-tool-gui >/dev/null; rm -rf "$work"' EXIT
out=$("${sudo[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  --reset-env korvalis-pod-tool -h a b 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}") &&
  status=0 || status=$?
echo "$out"
[ "$status" -eq 0 ] || fail "korvalis-pod-tool -h a b ended with $status for nobody"
grep -qx "Usage: \[option\] <File.pod> <OutputFolder>" <<<"$out" ||
  fail "korvalis-pod-tool -h a b did not show the usage for nobody"
grep -q "ERROR" <<<"$out" && fail "korvalis-pod-tool -h a b printed an error for nobody"
# The hashes' library, loaded only when a hash is made, comes with the package.
cp samples/demo.pod "$work/demo.pod"
chmod a+r "$work/demo.pod"
sums=$("${sudo[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  --reset-env korvalis-pod-tool -l --sha256 "$work/demo.pod" 2>&1) ||
  fail "korvalis-pod-tool -l --sha256 failed for nobody: $sums"
grep -q "^e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  textures/empty.dds" \
  <<<"$(tr -d '\r' <<<"$sums")" || fail "-l --sha256 did not hash: $sums"
desktop-file-validate /usr/share/applications/korvalis-pod-tool.desktop ||
  fail "the desktop entry is not valid"
# The MIME database, brought up to date by shared-mime-info's trigger, knows
# the archives by their magic, and by a glob of the weight Perl's *.pod has,
# so that the content decides between the two.
grep -aq '^\[80:application/x-korvalis-pod\]' /usr/share/mime/magic ||
  fail "the MIME database does not know the archives' magic"
grep -q '^50:application/x-korvalis-pod:\*\.pod$' /usr/share/mime/globs2 ||
  fail "the MIME database does not know the archives' name"
page=$(man -w korvalis-pod-tool) || fail "man -w finds no manual page"
echo "manual page: $page"
man -P cat korvalis-pod-tool 2>/dev/null | grep -- "-t <File.pod>" >/dev/null ||
  fail "the manual page does not show the commands"

# Without the module, a window says which package it needs; the console
# goes on.
"${sudo[@]}" apt-get purge -y -q korvalis-pod-tool-gui >/dev/null
[ ! -e /usr/lib/korvalis-pod-tool/korvalis-pod-tool-gui.so ] ||
  fail "removing the module's package left the module"
out=$(DISPLAY=:99 korvalis-pod-tool -b 2>&1 >/dev/null) && status=0 || status=$?
[ "$status" -eq 1 ] && [ "$(tail -n 1 <<<"$out" | tr -d '\r')" = \
  "The window needs the package korvalis-pod-tool-gui." ] ||
  fail "a window without the module: $status $out"
korvalis-pod-tool -h a b >/dev/null 2>&1 || fail "the console without the module does not run"

"${sudo[@]}" apt-get purge -y -q korvalis-pod-tool >/dev/null
trap 'rm -rf "$work"' EXIT
[ ! -e /usr/bin/korvalis-pod-tool ] && [ ! -e /usr/lib/korvalis-pod-tool ] ||
  fail "removing the package left its files"

[ "$failures" -eq 0 ] || exit 1
echo "the package checks passed"
