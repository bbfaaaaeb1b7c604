#!/usr/bin/env bash
# Checks the modules a build made as the stubs of self-extractors:
#   - each one is statically linked and stripped (no loader, no shared
#     library, no debug section, no symbol table), has no C++ exception
#     support linked in, and is within its size budget (scripts/stub-size.sh,
#     with the figures of cmake/StaticStub.cmake);
#   - a self-extractor made with it runs in an empty root directory that holds
#     nothing but itself: it lists, tests and extracts itself there (chroot
#     as root, else a user and mount namespace, else the check is skipped);
#   - the module for aarch64 (build/devade-aarch64, from
#     -DDEVADE_CROSS_STUBS=aarch64), through qemu-aarch64-static: the same
#     checks, with devade-pack --arch=aarch64, then every end-to-end test of
#     the build against it (the processor-independent code paths of the
#     decoder and the CRC are the ones that run there).
#
#   scripts/stub-check.sh [BUILD_DIR]      (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
build="$(cd "$build" && pwd)"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

fail() { echo "stub-check: $*" >&2; exit 1; }

# Static: no program interpreter and no dynamic section asking for libraries;
# stripped: no symbol table and no debug section.
check_static_stripped() {
  local stub=$1
  readelf -lW "$stub" | grep -q "Requesting program interpreter" && fail "$stub asks for a dynamic loader"
  readelf -dW "$stub" 2>/dev/null | grep -q "(NEEDED)" && fail "$stub needs shared libraries"
  readelf -SW "$stub" | grep -qE '\.(z?debug_|symtab)' && fail "$stub carries debug sections or a symbol table"
  # The C++ runtime's exception support brings std::terminate's verbose
  # handler, and its message, with it (see cmake/StaticStub.cmake).
  grep -qa "terminate called" "$stub" && fail "$stub links the C++ runtime's exception support"
  echo "stub-check: $stub: static, stripped"
  scripts/stub-size.sh "$stub" || fail "$stub is over its size budget"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command with $root as its root directory: chroot as root, else in a
# user namespace that maps this user to root.
in_empty_root() {
  local root=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then chroot "$root" "$@"; else unshare -r -R "$root" "$@"; fi
}
can_enter_empty_root() { [ "$(id -u)" -eq 0 ] || unshare -r true 2>/dev/null; }

# A self-extractor of samples/demo alone in an empty root, started there by
# `runner` (empty, or an emulator copied in beside it): list, test, extract,
# and the extracted tree is the sample's.
check_in_empty_root() {
  local setup=$1 runner=$2 root="$work/root"
  rm -rf "$root"
  mkdir "$root"
  cp "$setup" "$root/setup"
  local start=(/setup)
  if [ -n "$runner" ]; then
    cp "$runner" "$root/runner"
    start=(/runner /setup)
  fi
  if ! can_enter_empty_root; then
    echo "stub-check: not root and no user namespace here; the run in an empty root is skipped"
    return
  fi
  in_empty_root "$root" "${start[@]}" -l >"$work/out" 2>&1 || { cat "$work/out"; fail "$setup -l failed in an empty root"; }
  in_empty_root "$root" "${start[@]}" -t >"$work/out" 2>&1 || { cat "$work/out"; fail "$setup -t failed in an empty root"; }
  in_empty_root "$root" "${start[@]}" -x -y /out/ >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "$setup -x failed in an empty root"; }
  diff -r samples/demo "$root/out" || fail "what $setup extracted in an empty root differs from samples/demo"
  echo "stub-check: $(basename "$setup") lists, tests and extracts itself in an empty root${runner:+ (through $(basename "$runner"))}"
}

check_static_stripped "$build/devade"
"$build/devade-pack" -q -o "$work/setup" samples/demo
check_in_empty_root "$work/setup" ""

if [ -e "$build/devade-aarch64" ]; then
  qemu=$(command -v qemu-aarch64-static) || fail "qemu-aarch64-static is needed for the aarch64 module (apt-get install qemu-user-static)"
  check_static_stripped "$build/devade-aarch64"
  file -b "$build/devade-aarch64" | grep -q "ARM aarch64" || fail "$build/devade-aarch64 is not built for aarch64"
  SOURCE_DATE_EPOCH=0 "$build/devade-pack" -q --arch=aarch64 -o "$work/setup-aarch64" samples/demo
  # --stub takes the same module and gives the same self-extractor.
  mkdir "$work/stub"
  SOURCE_DATE_EPOCH=0 "$build/devade-pack" -q --stub="$build/devade-aarch64" -o "$work/stub/setup-aarch64" samples/demo
  cmp -s "$work/setup-aarch64" "$work/stub/setup-aarch64" || fail "--stub=$build/devade-aarch64 and --arch=aarch64 differ"
  check_in_empty_root "$work/setup-aarch64" "$qemu"
  echo "stub-check: the end-to-end tests against $build/devade-aarch64 through $qemu"
  # The packing tool's tests run the packer, and self-extractors it makes
  # with this machine's module, natively: they ran in the build's own pass.
  (cd "$build" && DEVADE_TEST_MODULE="$build/devade-aarch64" DEVADE_TEST_RUNNER="$qemu" \
    ctest --output-on-failure -j"$jobs" -E '^(Pack|PackStub|UnixRoundTrip|UnixHardLinks|LargeFiles)\.|^ReadmeCheck$' >"$work/ctest.log" 2>&1) ||
    { cat "$work/ctest.log"; fail "end-to-end tests failed on aarch64"; }
  grep -E "tests passed|\(Skipped\)" "$work/ctest.log"
else
  echo "stub-check: no aarch64 module in $build (configure it with -DDEVADE_CROSS_STUBS=aarch64)"
fi
