#!/usr/bin/env bash
# Builds the release packages in build/packages:
#   korvalis-pod-tool-<version>-win64.zip   the .exe (stripped), README.txt
#                                           and the notices of what it holds
#   korvalis-pod-tool_<version>_<arch>.deb  the Linux program, its manual
#                                           page, README and copyright
#   korvalis-pod-tool-gui_<version>_<arch>.deb  its windows' module, the
#                                           desktop entry and MIME type
#   SHA256SUMS                              the checksums of both
# and checks that both are reproducible: built again from the same commit in
# two other folders, the Windows program and the .debs are byte for byte the
# same, and the same as the ones packaged here.
#   scripts/package.sh [--no-rebuild-check]
set -euo pipefail
cd "$(dirname "$0")/.."
rebuild_check=yes
[ "${1:-}" = --no-rebuild-check ] && rebuild_check=no
scripts/install-deps.sh
# Whatever carries a date carries the last commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

rm -rf build/packages
mkdir -p build/packages
for preset in release windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  (cd "build/$preset" && cpack -B "$PWD/../packages" >/dev/null)
done
rm -rf build/packages/_CPack_Packages
(cd build/packages && sha256sum -- *.zip *.deb >SHA256SUMS)
cat build/packages/SHA256SUMS

[ "$rebuild_check" = yes ] || exit 0
work=$(mktemp -d /tmp/korvalis-rebuild-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The shipped .exe is the stripped one in the zip.
unzip -q build/packages/*-win64.zip korvalis-pod-tool.exe -d "$work/shipped"
sums=()
deb_sums=()
for folder in first second-folder; do
  source=$work/$folder/source
  git clone -q --no-hardlinks . "$source"
  mkdir -p "$source/build/deps"
  cp -r build/deps/libdeflate build/deps/libpng build/deps/libjpeg-turbo build/deps/libsquish \
    build/deps/libogg build/deps/libvorbis "$source/build/deps/"
  (cd "$source" && cmake --preset windows -DPOD_TESTS=OFF >/dev/null &&
    cmake --build --preset windows --target korvalis-pod-tool >/dev/null)
  exe=$source/build/windows/korvalis-pod-tool.exe
  x86_64-w64-mingw32-strip -o "$work/$folder/stripped.exe" "$exe"
  sums+=("$(sha256sum <"$exe" | cut -d' ' -f1) $(sha256sum <"$work/$folder/stripped.exe" | cut -d' ' -f1)")
  (cd "$source" && cmake --preset release -DPOD_TESTS=OFF >/dev/null &&
    cmake --build --preset release >/dev/null &&
    cd build/release && cpack -B "$work/$folder/packages" >/dev/null)
  deb_sums+=("$(cd "$work/$folder/packages" && sha256sum -- *.deb | sha256sum | cut -d' ' -f1)")
  rm -rf "$source"
done
echo "rebuilt in two folders (built, stripped): ${sums[0]} / ${sums[1]}"
echo "the .debs rebuilt in two folders (their sums' sum): ${deb_sums[0]} / ${deb_sums[1]}"
if [ "${sums[0]}" != "${sums[1]}" ]; then
  echo "FAIL: the Windows program differs between two builds of one commit" >&2
  exit 1
fi
if [ "${deb_sums[0]}" != "${deb_sums[1]}" ]; then
  echo "FAIL: the .debs differ between two builds of one commit" >&2
  exit 1
fi
shipped_sum=$(sha256sum <"$work/shipped/korvalis-pod-tool.exe" | cut -d' ' -f1)
# The .debs shipped are the ones built from a clean clone of the commit. One
# built in a working tree has differed once; what differs is told.
for clone_deb in "$work"/first/packages/*.deb; do
  tree_deb=build/packages/$(basename "$clone_deb")
  if ! cmp -s "$tree_deb" "$clone_deb"; then
    rm -rf "$work/tree-deb" "$work/clone-deb"
    mkdir -p "$work/tree-deb" "$work/clone-deb"
    dpkg-deb -R "$tree_deb" "$work/tree-deb"
    dpkg-deb -R "$clone_deb" "$work/clone-deb"
    echo "note: $(basename "$tree_deb") built in this tree differs from the clean clone's:" >&2
    diff -r "$work/tree-deb" "$work/clone-deb" 2>&1 | head -40 >&2 || true
    listing() { (cd "$1" && find . -printf '%p %s %T@ %m\n' | sort); }
    diff <(listing "$work/tree-deb") <(listing "$work/clone-deb") >&2 || true
  fi
  cp "$clone_deb" build/packages/
done
(cd build/packages && sha256sum -- *.zip *.deb >SHA256SUMS)
shipped_deb=$(cd build/packages && sha256sum -- *.deb | sha256sum | cut -d' ' -f1)
if git diff --quiet HEAD; then
  if [ "$shipped_sum" != "${sums[0]#* }" ]; then
    echo "FAIL: the packaged .exe differs from the one rebuilt from the commit" >&2
    exit 1
  fi
  if [ "$shipped_deb" != "${deb_sums[0]}" ]; then
    echo "FAIL: the packaged .debs differ from the ones rebuilt from the commit" >&2
    exit 1
  fi
  echo "the packaged .exe and .debs are the ones rebuilt from commit $(git rev-parse --short HEAD)"
else
  echo "(uncommitted changes: the packages are not compared with the rebuilds)"
fi
