#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build and the tests need, when any
# is missing. Safe to run again: it does nothing once everything is there.
#   install-deps.sh native   what the Linux program needs
#   install-deps.sh          that, the Windows program's cross build and Wine,
#                            and the tools of the safety tests
set -euo pipefail

packages=(cmake ninja-build g++ zlib1g-dev libdeflate-dev libgtest-dev libfltk1.3-dev)
if [ "${1:-all}" != native ]; then
  # the cross compiler, its zlib, GoogleTest's sources, and Wine to run them
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64)
  # the launcher's tests: a virtual display, input, screenshots
  packages+=(xvfb xdotool imagemagick)
  # the hostile archives under valgrind; the fuzz targets (clang's libFuzzer)
  packages+=(valgrind clang)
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
