#!/usr/bin/env bash
# Size and speed of the packing tool's compression next to gzip, in one
# command, on the benchmark corpus:
#
#     scripts/encoder-bench.sh
#
# Builds devade and devade-pack (Release) into build-encoder-bench/, unpacks
# the zipped corpus into a scratch directory (never into the tree), then for
# each file packs it with devade-pack at each level of BENCH_LEVELS (default
# "6 9") and compresses it with gzip -6 and gzip -9, each the best of
# BENCH_RUNS runs (default 3).  Every archive is tested by the self-extractor
# it makes, so a figure is only shown for data that comes back whole.
#
# Sizes are the compressed data alone (devade-pack's "bytes out": no headers;
# gzip's output less its 18-byte frame).  Speed is MB of input per second of
# wall time for the whole command: reading, CRC, compressing and writing.
#
# BENCH_CORPUS_ZIPS: where the zipped corpus is (default ../shared/corpus/silesia);
# BENCH_CORPUS: an unpacked corpus to use instead;
# BENCH_BUILD_DIR: the build directory; BENCH_WORK: the scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-encoder-bench}")
work=$(realpath -m "${BENCH_WORK:-${TMPDIR:-/tmp}/devade-encoder-bench}")
levels=${BENCH_LEVELS:-6 9}
runs=${BENCH_RUNS:-3}

DEVADE_WITH_FUZZ=0 scripts/install-deps.sh
command -v unzip >/dev/null || { echo "encoder-bench: needs unzip" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target devade devade-pack >/dev/null

mkdir -p "$work"
corpus=${BENCH_CORPUS:-$work/corpus}
if [ -z "${BENCH_CORPUS:-}" ]; then
  zips=${BENCH_CORPUS_ZIPS:-../shared/corpus/silesia}
  mkdir -p "$corpus"
  for zip in "$zips"/*.zip; do
    [ -e "$zip" ] || { echo "encoder-bench: no corpus in $zips" >&2; exit 1; }
    stem=$(basename "$zip" .zip)
    [ -s "$corpus/$stem" ] || unzip -o -q "$zip" -d "$corpus"
  done
fi
files=()
for f in "$corpus"/*; do [ -f "$f" ] && files+=("$f"); done

now() { date +%s%N; }
mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", b * 1000 / ns }'; }

# best_of CMD...: runs it BENCH_RUNS times, prints the shortest wall time in ns.
best_of() {
  local best=0 t0 t
  for _ in $(seq "$runs"); do
    t0=$(now)
    "$@"
    t=$(( $(now) - t0 ))
    if [ "$best" = 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

pack_one() { "$build/devade-pack" -q -f "-$1" -o "$work/setup" "$2"; }
gzip_one() { gzip "-$1" -c "$2" > "$work/out.gz"; }

declare -A size time
names=()
for level in $levels; do names+=("devade-pack -$level"); done
names+=("gzip -6" "gzip -9")
total_in=0

printf '%-10s %10s' file bytes
for n in "${names[@]}"; do printf ' | %18s' "$n"; done
echo
for f in "${files[@]}"; do
  base=$(basename "$f")
  in=$(stat -c %s "$f")
  total_in=$((total_in + in))
  printf '%-10s %10d' "$base" "$in"
  for n in "${names[@]}"; do
    lv=${n##*-}
    if [ "${n%% *}" = gzip ]; then
      t=$(best_of gzip_one "$lv" "$f")
      s=$(( $(stat -c %s "$work/out.gz") - 18 - ${#base} - 1 ))
    else
      t=$(best_of pack_one "$lv" "$f")
      # The entry's stored size, from the listing of the archive just made.
      s=$(cd "$work" && ./setup -l | awk -v n="$base" 'toupper($1) == toupper(n) { print $3 }')
      (cd "$work" && ./setup -t | grep -q "OK") || { echo; echo "encoder-bench: $base at -$lv did not test OK" >&2; exit 1; }
    fi
    size[$n]=$(( ${size[$n]:-0} + s ))
    time[$n]=$(( ${time[$n]:-0} + t ))
    printf ' | %9d %5.1f MB/s' "$s" "$(mbps "$in" "$t")"
  done
  echo
done
printf '%-10s %10d' TOTAL "$total_in"
for n in "${names[@]}"; do
  printf ' | %9d %5.1f MB/s' "${size[$n]}" "$(mbps "$total_in" "${time[$n]}")"
done
echo
