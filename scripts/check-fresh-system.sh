#!/usr/bin/env bash
# Runs the README's two commands on a bare Debian 12 system, as a new user
# (or CI on a new machine) would: a minimal bookworm tree made by debootstrap
# in a temporary folder, a clone of the current commit in it, then
#   ./run.sh -e samples/demo.pod demo-out
#   bash .ci/run
# inside a chroot, each timed. A package that one of the project's scripts
# forgets to install fails here, where a used machine would hide it.
#
# Needs root (debootstrap, chroot, mounts) and takes about half an hour. Run
# it before resolving any change to the build, the scripts or the
# dependencies; it is not part of ./test.sh.
#   scripts/check-fresh-system.sh [--keep]   --keep leaves the tree for a look
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
keep=0
[ "${1:-}" = --keep ] && keep=1

if [ "$(id -u)" -ne 0 ]; then
  echo "check-fresh-system.sh: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2
fi

commit=$(git -C "$here" rev-parse HEAD)
[ -n "$(git -C "$here" status --porcelain)" ] &&
  echo "note: uncommitted changes are not part of the check; it tests $commit" >&2

work=$(mktemp -d /var/tmp/check-fresh-system.XXXXXX)
root="$work/root"
mounted=()

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if ((keep)); then
    echo "The tree stays in $root" >&2
  else
    # Never remove through a mount that failed to go away.
    if findmnt -rno TARGET | grep "^$root" >/dev/null; then
      echo "check-fresh-system.sh: $root still has mounts; not removed" >&2
    else
      rm -rf --one-file-system "$work"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mount_in() { # mount_in TARGET MOUNT-ARGS...
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

seconds() { date +%s; }
report=()
step() { # step NAME COMMAND...
  local name=$1 start status=0
  shift
  echo "=== $name" >&2
  start=$(seconds)
  "$@" || status=$?
  local took=$(($(seconds) - start))
  report+=("$(printf '%-40s %s in %dm%02ds' "$name" "$([ $status -eq 0 ] && echo passed || echo FAILED)" $((took / 60)) $((took % 60)))")
  return $status
}

in_root() { # runs a command in the project's clone inside the tree, as CI does
  env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 CI=true chroot "$root" /bin/bash -c "cd /work/project && $1" </dev/null
}

summary() {
  echo
  echo "Bare Debian 12 check of $commit:"
  printf '  %s\n' "${report[@]}"
}

status=0
step "debootstrap (minbase bookworm)" \
  debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; summary; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /tmp -t tmpfs tmpfs

# The clone, with git from the host: the bare system has no git, and needs none.
mkdir -p "$root/work"
git clone -q "$here" "$root/work/project"
git -C "$root/work/project" checkout -q "$commit"

step "./run.sh -e samples/demo.pod demo-out" in_root './run.sh -e samples/demo.pod demo-out' || status=1
if [ $status -eq 0 ] && [ ! -s "$root/work/project/demo-out/readme.txt" ]; then
  echo "the export wrote no demo-out/readme.txt" >&2
  status=1
fi
step "bash .ci/run" in_root 'bash .ci/run' || status=1
summary
exit $status
