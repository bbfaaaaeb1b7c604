#!/usr/bin/env bash
# Builds and runs every test: the normal build with the module for aarch64
# beside it, the stubs' check (static, stripped, in an empty root, and the
# end-to-end tests on aarch64 through qemu-user), the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), the Debian package and a
# bounded fuzz run.  DEVADE_WITH_CROSS=0 leaves aarch64 out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

cross=""
[ "${DEVADE_WITH_CROSS:-1}" = 1 ] && cross=aarch64
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVADE_WERROR=ON -DDEVADE_CROSS_STUBS="$cross"
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")
scripts/stub-check.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDEVADE_SANITIZE=ON -DDEVADE_WERROR=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

# The Debian package: its file list, and a clean install and removal.
scripts/package-check.sh

if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null; then
  FUZZ_SECONDS="${FUZZ_SECONDS:-60}" scripts/fuzz.sh
fi
