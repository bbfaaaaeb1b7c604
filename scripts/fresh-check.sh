#!/usr/bin/env bash
# Checks that the README's two commands work on a fresh machine: makes a
# Debian 12 minbase system with debootstrap in a directory, puts a clean clone
# of this repository's HEAD into it and, inside it (chroot), runs
# `bash scripts/demo.sh` and `bash scripts/test.sh`:
#
#   root   as root, on a system without sudo;
#   user   as an ordinary user who has sudo (without a password);
#   bare   as root, with only cmake, g++, make, zlib1g-dev and libsodium-dev installed (no
#          GoogleTest): `cmake -S . -B build && cmake --build build` must
#          build the programs and leave the tests out.
#
# Each run gets a system of its own, copied from one debootstrap.  Run it
# whenever the install steps change (scripts/install-deps.sh, the build's
# dependencies, the README's commands); it takes half an hour or so and is not
# part of scripts/test.sh.  Needs root, debootstrap and a Debian mirror.
#
#   scripts/fresh-check.sh              all three runs
#   scripts/fresh-check.sh user         one of them
#
# FRESH_DIR (default /var/tmp/devade-fresh) holds the systems and each run's
# log; FRESH_MIRROR names the mirror (default: the one this machine's apt
# uses); FRESH_CPUS (default 0-7) the processors the runs may use; FRESH_KEEP=1
# keeps the systems afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(root user bare)
for r in "${runs[@]}"; do
  case "$r" in root | user | bare) ;; *) echo "usage: $0 [root|user|bare]..." >&2; exit 2 ;; esac
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-check: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-check: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

repo=$(pwd)
head=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh-check: note: uncommitted changes are not checked; the clone is of HEAD $head"
dir="${FRESH_DIR:-/var/tmp/devade-fresh}"
cpus="${FRESH_CPUS:-0-7}"
mirror="${FRESH_MIRROR:-}"
if [ -z "$mirror" ]; then
  # The first plain Debian source this machine's apt uses (not the security one).
  mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    grep -oE '(URIs:|^deb) +https?://[^ ]+' | awk '{print $2}' | grep -v security | head -1 || true)
fi
mkdir -p "$dir"
# One check at a time in a directory: another's systems have the host's
# /dev, /proc and /sys mounted in them.
exec 9>"$dir/.lock"
flock -n 9 || { echo "fresh-check: another check is running in $dir" >&2; exit 1; }

# Removes a system, never through a mount that is still in it.
remove_system() {
  if findmnt -rno TARGET | grep -q "^$1\(/\|$\)"; then
    echo "fresh-check: $1 still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[$i]}" 2>/dev/null || umount -lR "${mounted[$i]}" || true; done
  mounted=()
}
trap unmount_all EXIT
trap "exit 1" INT TERM HUP

# The system every run starts from: made once, reused while it is complete.
pristine="$dir/pristine"
if [ ! -e "$pristine/.complete" ]; then
  remove_system "$pristine"
  echo "fresh-check: debootstrap bookworm (minbase) into $pristine"
  debootstrap --variant=minbase bookworm "$pristine" ${mirror:+"$mirror"} >"$dir/debootstrap.log" 2>&1 ||
    { tail -20 "$dir/debootstrap.log"; exit 1; }
  touch "$pristine/.complete"
fi

in_root() { chroot "$root" /usr/bin/env -i DEBIAN_FRONTEND=noninteractive PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }

status=0
for run in "${runs[@]}"; do
  root="$dir/$run"
  log="$dir/$run.log"
  : >"$log"
  remove_system "$root"
  cp -a "$pristine" "$root"
  rm -f "$root/.complete"
  # A machine's root is a mount point (the tests make mounts private from
  # there), with /proc, /sys and /dev, and a name resolver for apt.
  mount --bind "$root" "$root"
  mounted+=("$root")
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # No service of the system inside starts on the host.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"

  # What each run does inside, from the clone's directory.
  commands='bash scripts/demo.sh && bash scripts/test.sh'
  if [ "$run" = bare ]; then
    home=/root
    user=root
    in_root apt-get update -qq >>"$log" 2>&1
    in_root apt-get install -y -qq --no-install-recommends cmake g++ make zlib1g-dev libsodium-dev >>"$log" 2>&1
    git clone -q "$repo" "$root$home/devade"
    git -C "$root$home/devade" checkout -q --detach "$head"
    as=()
    commands='cmake -S . -B build && cmake --build build -j"$(nproc)" &&
      build/devade-unpack --version && build/devade-pack --version &&
      { [ ! -e build/devade_tests ] || { echo "tests built without GoogleTest" >&2; false; }; }'
  elif [ "$run" = root ]; then
    home=/root
    user=root
    git clone -q "$repo" "$root$home/devade"
    git -C "$root$home/devade" checkout -q --detach "$head"
    as=()
  else
    home=/home/dev
    user=dev
    in_root apt-get update -qq >>"$log" 2>&1
    in_root apt-get install -y -qq sudo >>"$log" 2>&1
    in_root useradd -m -s /bin/bash dev
    echo 'dev ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/dev"
    chmod 440 "$root/etc/sudoers.d/dev"
    git clone -q "$repo" "$root$home/devade"
    git -C "$root$home/devade" checkout -q --detach "$head"
    in_root chown -R dev:dev "$home/devade"
    as=(--userspec=dev:dev)
  fi

  echo "fresh-check: $run: $commands in $root (log: $log)"
  start=$SECONDS
  if taskset -c "$cpus" chroot "${as[@]}" "$root" /usr/bin/env -i HOME="$home" USER="$user" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
      bash -c "cd ~/devade && $commands" </dev/null >>"$log" 2>&1; then
    echo "fresh-check: $run: passed in $((SECONDS - start)) s"
  else
    echo "fresh-check: $run: FAILED after $((SECONDS - start)) s; the end of $log:"
    tail -40 "$log"
    status=1
  fi
  unmount_all
  [ "${FRESH_KEEP:-0}" = 1 ] || remove_system "$root"
done
exit "$status"
