#!/usr/bin/env bash
# Memory and speed from 100 MB to 5 GiB: for each size, a generated file
# (text that compresses well, 4 KiB of noise in every MiB) is packed by
# devade-pack, then tested by the self-extractor (-t -i) and by devade-unpack
# (-t), and extracted by both; each command's peak resident memory and its
# input over wall time, the best of BENCH_RUNS runs (default 3).
#
#     scripts/large-bench.sh            # prints a Markdown table
#
# BENCH_BUILD_DIR is the build to take the programs from (default build/),
# BENCH_WORK the scratch directory (default /tmp/devade-large-bench; it
# needs twice the largest size free), BENCH_SIZES the sizes in MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build}")
work=${BENCH_WORK:-/tmp/devade-large-bench}
runs=${BENCH_RUNS:-3}
sizes=${BENCH_SIZES:-"100 1024 5120"}
pack="$build/devade-pack"
unpack="$build/devade-unpack"
for p in "$pack" "$unpack" "$build/devade"; do [ -x "$p" ] || { echo "no $p: build first" >&2; exit 1; }; done
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

generate() {  # MiB, path
  python3 - "$1" "$2" <<'PY'
import random, sys
mib, path = int(sys.argv[1]), sys.argv[2]
r = random.Random(1)
base = b''.join(b'line %06d of a generated file, mostly text that compresses\n' % i for i in range(20000))[:1 << 20]
with open(path, 'wb') as f:
    for k in range(mib):
        b = bytearray(base)
        at = (k * 7919) % ((1 << 20) - 4096)
        b[at:at + 4096] = r.randbytes(4096)
        f.write(b)
PY
}

# The best wall time and the largest peak RSS (KiB) of `runs` runs of a command.
measure() {
  local best="" peak=0 t m
  for _ in $(seq "$runs"); do
    # Wall time in nanoseconds around the run (time's own is in hundredths).
    local start end
    start=$(date +%s%N)
    /usr/bin/time -o "$work/time" -f "%M" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    read -r m <"$work/time"
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $peak"
}

row() {  # size in MiB, label, bytes, seconds, kib
  awk -v z="$1" -v l="$2" -v b="$3" -v s="$4" -v k="$5" 'BEGIN {
    printf "| %s MiB | %s | %.0f | %.1f | %.3f |\n", z, l, b / 1e6 / s, k / 1024, s }'
}

echo "| size | program | MB/s | peak RSS (MiB) | seconds |"
echo "|---|---|---:|---:|---:|"
for mib in $sizes; do
  file="$work/data-$mib"
  generate "$mib" "$file"
  bytes=$((mib * 1048576))
  sfx="$work/data-$mib.sfx"
  read -r s k < <(measure "$pack" -f -o "$sfx" "$file")
  row "$mib" "devade-pack -6" "$bytes" "$s" "$k"
  rm -f "$file"
  read -r s k < <(measure "$sfx" -t -i)
  row "$mib" "module -t" "$bytes" "$s" "$k"
  read -r s k < <(measure "$unpack" -t "$sfx")
  row "$mib" "devade-unpack -t" "$bytes" "$s" "$k"
  read -r s k < <(measure sh -c "rm -rf '$work/m' && exec '$sfx' -x -y -i '$work/m/'")
  row "$mib" "module -x" "$bytes" "$s" "$k"
  rm -rf "$work/m"
  read -r s k < <(measure sh -c "rm -rf '$work/u' && exec '$unpack' -C '$work/u' '$sfx'")
  row "$mib" "devade-unpack -x" "$bytes" "$s" "$k"
  rm -rf "$work/u" "$sfx"
done
