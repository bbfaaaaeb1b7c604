#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it is
# missing.  Needs root (or sudo) only when something has to be installed.
set -euo pipefail

need=(cmake g++ make libgtest-dev zlib1g-dev)
# The fuzz targets need clang and its libFuzzer runtime; the benchmarks need
# Google Benchmark, libdeflate, hyperfine and GNU time; the packing tool's
# benchmark its peers pigz and libdeflate-gzip.
[ "${DEVADE_WITH_FUZZ:-1}" = 1 ] && need+=(clang libclang-rt-14-dev)
[ "${DEVADE_WITH_BENCH:-0}" = 1 ] && need+=(libbenchmark-dev libdeflate-dev hyperfine time pigz libdeflate-tools unzip)

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
