#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, when any
# is missing. Safe to run again: it does nothing once everything is there.
#   install-deps.sh native   what the Linux program needs
#   install-deps.sh fuzz     that and clang with its libFuzzer and sanitizer
#                            runtimes (scripts/fuzz.sh)
#   install-deps.sh          all of the above, the Windows program's cross
#                            build and Wine, and the tools of the safety tests;
#                            and libdeflate's source for the Windows program
#                            in build/deps/libdeflate
# Packages are installed without their recommends, so every package that a
# build or a test uses is named here, also where another one only recommends
# it (clang merely recommends its runtimes, libclang-rt-14-dev).
set -euo pipefail

mode=${1:-all}
packages=(cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev qt6-base-dev
  nlohmann-json3-dev libssl-dev)
# the window's previews: PNG and JPEG pictures, DDS textures; sound played
# (WAV, Ogg Vorbis) through PulseAudio's simple interface (which PipeWire
# also serves)
packages+=(libpng-dev libjpeg62-turbo-dev libsquish-dev libvorbis-dev libogg-dev libpulse-dev)
if [ "$mode" != native ]; then
  # the fuzz targets: clang, its libFuzzer, ASan and UBSan runtimes
  packages+=(clang libclang-rt-14-dev)
fi
if [ "$mode" = all ]; then
  # the cross compiler, its zlib, GoogleTest's sources, and Wine to run them
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64)
  # apt-get source unpacks libdeflate's source package with dpkg-source;
  # the packages: dpkg-shlibdeps (dpkg-dev), the manual page, the checks of
  # the .deb (lintian, man) and of the zip
  packages+=(dpkg-dev help2man lintian man-db unzip)
  # the checks of the package's desktop entry and MIME type
  packages+=(desktop-file-utils shared-mime-info)
  # scripts/package.sh rebuilds the Windows program from clones of the commit
  packages+=(git)
  # the launcher's tests: a virtual display, input, screenshots
  packages+=(xvfb xdotool imagemagick)
  # the hostile archives under valgrind
  packages+=(valgrind)
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q >&2
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
[ "$mode" = all ] || exit 0

# The Windows program builds libdeflate, libpng, libjpeg-turbo, libsquish,
# libogg and libvorbis in from
# Debian's source packages of the very versions the Linux program links. apt
# checks the source files against the signed archive index as it does
# binary packages. Source packages need deb-src entries: those of the
# distribution's own archive are added beside its deb entries when there
# are none.
deps=$(cd "$(dirname "$0")/.." && pwd)/build/deps
# fetch <folder> <source package> <binary package of its version> <a file it holds>
fetch() {
  local folder=$1 source=$2 binary=$3 marker=$4
  [ -f "$deps/$folder/$marker" ] && return 0
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$binary")
  if ! apt-get source --print-uris -q "$source=$version" >/dev/null 2>&1; then
    echo "Adding deb-src entries for the distribution's archive" >&2
    local list=/etc/apt/sources.list.d/korvalis-pod-tool-deb-src
    for own in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
      [ -f "$own" ] || continue
      sed 's/^Types:.*/Types: deb-src/' "$own" | "${sudo[@]}" tee "$list.sources" >/dev/null
    done
    if [ -f /etc/apt/sources.list ] && grep '^deb ' /etc/apt/sources.list >/dev/null; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | "${sudo[@]}" tee "$list.list" >/dev/null
    fi
    "${sudo[@]}" apt-get update -q >&2
  fi
  rm -rf "${deps:?}/$folder" "$deps/unpack"
  mkdir -p "$deps/unpack"
  # The installed version's source; when the archive no longer serves it (a
  # security update's source may be out of reach), the newest it serves.
  local candidates
  candidates=$(
    echo "$version"
    apt-cache showsrc "$source" | sed -n 's/^Version: //p' | sort -urV
  )
  for version in $candidates; do
    (cd "$deps/unpack" && apt-get source -q "$source=$version" >&2) && break
    rm -rf "${deps:?}"/unpack/*
  done
  ls -d "$deps"/unpack/"$source"-*/ >/dev/null 2>&1 || {
    echo "no source of $source could be fetched" >&2
    exit 1
  }
  echo "$source $version" >"$deps/unpack/$source-version"
  mv "$deps"/unpack/"$source"-*/ "$deps/$folder"
  mv "$deps/unpack/$source-version" "$deps/$folder/debian-source-version"
  rm -rf "$deps/unpack"
}
fetch libdeflate libdeflate libdeflate-dev libdeflate.h
fetch libpng libpng1.6 libpng-dev png.h
fetch libjpeg-turbo libjpeg-turbo libjpeg62-turbo-dev jpeglib.h
fetch libsquish libsquish libsquish-dev squish.h
fetch libogg libogg libogg-dev include/ogg/ogg.h
fetch libvorbis libvorbis libvorbis-dev include/vorbis/codec.h
