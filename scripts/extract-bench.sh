#!/usr/bin/env bash
# Extraction next to copying and unpacking with tar, on a tree of real files
# and on the Silesia files:
#
#     scripts/extract-bench.sh
#
# Makes the tree once with scripts/make-bench-tree.sh (BENCH_TREE_SIZE,
# default 1G), builds Release into build-bench/ (BENCH_BUILD_DIR), packs the
# tree and the Silesia files once each (devade-pack -6, tar, tar with zstd),
# then times, interleaved and fastest of BENCH_RUNS (default 5), each into an
# empty directory: cp -r, tar xf, tar -I zstd -xf, devade-unpack -x -C, the
# self-extractor -x -y (sfx; sfx-1 on one thread, DEVADE_THREADS=1), and
# devade-unpack -t (which writes nothing).  Prints
# the times, their ratios to cp -r, the system calls per regular file of the
# two extractors (strace -c -f) and the peak memory of devade-unpack -x and
# -t, on one thread (-T1) and on its default of one per processor.  Everything lives below BENCH_WORK (default
# build-bench/extract: on the disk, not in /tmp); the outputs are removed at
# the end, the tree and the archives kept for the next run
# (BENCH_CLEAN=1 removes them too).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")
work=$(realpath -m "${BENCH_WORK:-$build/extract}")
runs=${BENCH_RUNS:-5}
corpus=${BENCH_CORPUS:-/work/shared/corpus/silesia}

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF >/dev/null
  cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target devade devade-unpack devade-pack >/dev/null
fi
mkdir -p "$work"
[ -d "$work/tree" ] || scripts/make-bench-tree.sh "$work/tree" "${BENCH_TREE_SIZE:-1G}"
if [ ! -d "$work/silesia" ]; then
  mkdir -p "$work/silesia"
  for z in "$corpus"/*.zip; do python3 -m zipfile -e "$z" "$work/silesia"; done
fi

for set in tree silesia; do
  [ -s "$work/$set.setup" ] || "$build/devade-pack" -q -f -o "$work/$set.setup" "$work/$set"
  [ -s "$work/$set.tar" ] || tar -C "$work/$set" -cf "$work/$set.tar" .
  [ -s "$work/$set.tar.zst" ] || zstd -q -f -T0 "$work/$set.tar" -o "$work/$set.tar.zst"
done

now() { date +%s.%N; }
out="$work/out"
# One timed run of `name` on `set`: into an empty $out, after a sync.
declare -A best
run_one() {
  local set=$1 name=$2
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local t0 t1
  t0=$(now)
  case $name in
    cp) cp -r "$work/$set" "$out/copy" ;;
    tar) tar -C "$out" -xf "$work/$set.tar" ;;
    tar-zstd) tar -I zstd -C "$out" -xf "$work/$set.tar.zst" ;;
    unpack) "$build/devade-unpack" -q -x -C "$out" "$work/$set.setup" ;;
    sfx) (cd "$out" && "$work/$set.setup" -x -y >/dev/null) ;;
    sfx-1) (cd "$out" && DEVADE_THREADS=1 "$work/$set.setup" -x -y >/dev/null) ;;
    unpack-t) "$build/devade-unpack" -q -t "$work/$set.setup" ;;
  esac
  t1=$(now)
  local t
  t=$(echo "$t1 - $t0" | bc -l)
  local key="$set/$name"
  if [ -z "${best[$key]:-}" ] || [ "$(echo "$t < ${best[$key]}" | bc -l)" = 1 ]; then best[$key]=$t; fi
}

names=(cp tar tar-zstd unpack sfx sfx-1 unpack-t)
for ((r = 0; r < runs; ++r)); do
  for set in tree silesia; do
    for name in "${names[@]}"; do run_one "$set" "$name"; done
  done
done

echo
echo "Fastest of $runs, seconds (ratio to cp -r of the same files); $(nproc) processors"
printf '%-10s' ""; for name in "${names[@]}"; do printf '%18s' "$name"; done; echo
for set in tree silesia; do
  printf '%-10s' "$set"
  base=${best[$set/cp]}
  for name in "${names[@]}"; do
    t=${best[$set/$name]}
    printf '%18s' "$(printf '%.3f (%.2f)' "$t" "$(echo "$t / $base" | bc -l)")"
  done
  echo
done

echo
files=$(find "$work/tree" -type f | wc -l)
echo "System calls per regular file on the tree ($files files; strace -c -f):"
for name in unpack sfx sfx-1; do
  rm -rf "$out"; mkdir -p "$out"
  case $name in
    unpack) strace -c -f -o "$work/strace-$name.txt" "$build/devade-unpack" -q -x -C "$out" "$work/tree.setup" ;;
    sfx) (cd "$out" && strace -c -f -o "$work/strace-$name.txt" "$work/tree.setup" -x -y >/dev/null) ;;
    sfx-1) (cd "$out" && DEVADE_THREADS=1 strace -c -f -o "$work/strace-$name.txt" "$work/tree.setup" -x -y >/dev/null) ;;
  esac
  calls=$(awk '$NF == "total" {print $(NF-2)}' "$work/strace-$name.txt")
  printf '%-8s %9d calls, %.1f per file\n' "$name" "$calls" "$(echo "$calls / $files" | bc -l)"
done

echo
echo "Peak memory (max RSS, KiB) of devade-unpack:"
for set in tree silesia; do
  for threads in -T1 default; do
    opt=$threads; [ "$opt" = default ] && opt=
    rm -rf "$out"; mkdir -p "$out"
    x=$( { /usr/bin/time -f %M "$build/devade-unpack" $opt -q -x -C "$out" "$work/$set.setup"; } 2>&1 | tail -1)
    t=$( { /usr/bin/time -f %M "$build/devade-unpack" $opt -q -t "$work/$set.setup"; } 2>&1 | tail -1)
    echo "$set $threads: -x $x, -t $t"
  done
done
echo "Peak memory (max RSS, KiB) of the self-extractor -x:"
for set in tree silesia; do
  for threads in 1 default; do
    rm -rf "$out"; mkdir -p "$out"
    if [ "$threads" = 1 ]; then
      x=$( { cd "$out" && DEVADE_THREADS=1 /usr/bin/time -f %M "$work/$set.setup" -x -y >/dev/null; } 2>&1 | tail -1)
    else
      x=$( { cd "$out" && /usr/bin/time -f %M "$work/$set.setup" -x -y >/dev/null; } 2>&1 | tail -1)
    fi
    echo "$set threads $threads: -x $x"
  done
done
rm -rf "$out"
[ "${BENCH_CLEAN:-0}" = 1 ] && rm -rf "$work"
exit 0
