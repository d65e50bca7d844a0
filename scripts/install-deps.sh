#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, when any
# is missing. Safe to run again: it does nothing once everything is there.
#   install-deps.sh native   what the Linux program needs
#   install-deps.sh fuzz     that and clang with its libFuzzer and sanitizer
#                            runtimes (scripts/fuzz.sh)
#   install-deps.sh          all of the above, the Windows program's cross
#                            build and Wine, and the tools of the safety tests
# Packages are installed without their recommends, so every package that a
# build or a test uses is named here, also where another one only recommends
# it (clang merely recommends its runtimes, libclang-rt-14-dev).
set -euo pipefail

mode=${1:-all}
packages=(cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev libfltk1.3-dev)
if [ "$mode" != native ]; then
  # the fuzz targets: clang, its libFuzzer, ASan and UBSan runtimes
  packages+=(clang libclang-rt-14-dev)
fi
if [ "$mode" = all ]; then
  # the cross compiler, its zlib, GoogleTest's sources, and Wine to run them
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64)
  # the launcher's tests: a virtual display, input, screenshots
  packages+=(xvfb xdotool imagemagick)
  # the hostile archives under valgrind
  packages+=(valgrind)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
