#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing.  Needs root, or a user with sudo, only when something has to be
# installed.
set -euo pipefail

# musl: the static module is linked with it (cmake/StaticStub.cmake).
need=(cmake g++ make libgtest-dev zlib1g-dev musl-tools musl-dev)
# The security envelope: libsodium (linked statically into the module), and
# the minisign program its tests check the signatures against.
need+=(libsodium-dev minisign)
# The Debian package check: CPack's dependency scan runs file and
# dpkg-shlibdeps (dpkg-dev); lintian judges the package.
[ "${DEVADE_WITH_PACKAGE:-1}" = 1 ] && need+=(file dpkg-dev lintian)
# The module for aarch64 (with libsodium for arm64, through Debian's
# multiarch), and qemu-user to run its tests here.
[ "${DEVADE_WITH_CROSS:-1}" = 1 ] && need+=(g++-aarch64-linux-gnu qemu-user-static libsodium-dev:arm64)
# The fuzz targets need clang and its libFuzzer runtime; the benchmarks need
# Google Benchmark, libdeflate, hyperfine and GNU time; the packing tool's
# benchmark its peers pigz and libdeflate-gzip; the extraction figures zstd (for
# tar -I zstd) and strace (the system calls per file).
[ "${DEVADE_WITH_FUZZ:-1}" = 1 ] && need+=(clang libclang-rt-14-dev)
[ "${DEVADE_WITH_BENCH:-0}" = 1 ] && need+=(libbenchmark-dev libdeflate-dev hyperfine time pigz libdeflate-tools unzip zstd strace bc)

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: not root and no sudo: install ${missing[*]} as root" >&2; exit 1; }
  as_root=(sudo)
fi
# A package of another architecture needs that architecture known to dpkg.
for p in "${missing[@]}"; do
  case "$p" in
    *:*) dpkg --print-foreign-architectures | grep -qx "${p#*:}" || "${as_root[@]}" dpkg --add-architecture "${p#*:}" ;;
  esac
done
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
