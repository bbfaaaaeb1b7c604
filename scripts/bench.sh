#!/usr/bin/env bash
# Speed of the module next to its peers, in one command:
#
#     scripts/bench.sh [Google Benchmark flags, e.g. --benchmark_filter=crc/]
#
# Installs the benchmark dependencies, builds Release with the benchmarks
# into build-bench/, runs devade_bench (decoding and CRC against libdeflate
# and zlib, with a summary of ratios), then times the whole program: the test
# (-t) and extraction (-x) of a 256 MiB self-extractor against `gzip -dc` of
# the same content, devade-unpack's test and extraction beside the module's,
# and the peak memory of -t on 16 and 256 MiB archives.  Between the two,
# devade-pack packs a tree of 1 GiB of small files beside tar | pigz
# (scripts/tree-bench.sh).
# BENCH_MICRO=0 skips devade_bench, BENCH_TREE=0 the tree, BENCH_WHOLE=0
# the whole-program part;
# BENCH_MIB changes its size; BENCH_BUILD_DIR builds elsewhere than
# build-bench/.  Extraction of a tree of many files beside cp -r and tar is
# scripts/extract-bench.sh (on a tree that scripts/make-bench-tree.sh makes);
# BENCH_EXTRACT=1 runs it at the end.  BENCH_JOBS sets the build's parallel
# jobs (default: the processors), CORPUS_ZIPS the zipped corpus where the
# build's default (../shared/corpus/silesia beside the source) is not found.
#
# BENCH_BASELINE=REV compares instead: the working tree beside revision REV,
# both built Release, their micro-benchmarks and whole-program timings run in
# alternation, a table of after / before per row (scripts/bench-compare.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${BENCH_JOBS:-$(nproc)}
build=$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")

DEVADE_WITH_BENCH=1 DEVADE_WITH_FUZZ=0 scripts/install-deps.sh

[ -n "${BENCH_BASELINE:-}" ] && exec env BENCH_BUILD_DIR="$build" BENCH_JOBS="$jobs" scripts/bench-compare.sh "$BENCH_BASELINE"

config=(-DCMAKE_BUILD_TYPE=Release -DDEVADE_BENCH=ON -DDEVADE_TESTS=OFF)
[ -n "${CORPUS_ZIPS:-}" ] && config+=("-DDEVADE_CORPUS_ZIPS=$CORPUS_ZIPS")
cmake -S . -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j"$jobs" --target devade devade-unpack devade_bench devade_bench_archive

# Without flags, nine repetitions of each, interleaved at random with the
# others', and the best of each: on a busy machine a disturbance only ever
# slows a run down, and interleaving spreads a slow spell over all
# contenders instead of one.
[ $# -eq 0 ] && set -- --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true
[ "${BENCH_MICRO:-1}" = 1 ] && "$build"/bench/devade_bench "$@" \
  --benchmark_out="$build/bench.json" --benchmark_out_format=json

if [ "${BENCH_TREE:-1}" = 1 ]; then
  echo
  echo "== devade-pack on a tree of small files"
  BENCH_BUILD_DIR="$build" scripts/tree-bench.sh
fi

[ "${BENCH_WHOLE:-1}" = 1 ] || exit 0
big=${BENCH_MIB:-256}
work="$build"/whole
mkdir -p "$work/out"
# The archives are kept between runs (making them takes a while); the
# self-extractors are always made anew from the module just built.
for mib in 16 "$big"; do
  if [ ! -s "$work/archive-$mib.zuk" ] || [ ! -s "$work/content-$mib.gz" ]; then
    "$build"/bench/devade_bench_archive "$work/archive-$mib.zuk" "$work/content-$mib" "$mib"
    gzip -6 -c "$work/content-$mib" > "$work/content-$mib.gz"
  fi
  cat "$build"/devade "$work/archive-$mib.zuk" > "$work/setup-$mib"
  chmod +x "$work/setup-$mib"
done

cd "$work"
echo
echo "== whole program, $big MiB: test (-t) vs gzip -dc to /dev/null"
hyperfine --warmup 1 --min-runs 5 -N "./setup-$big -t" "gzip -dc content-$big.gz" --output=null \
  --export-markdown "t-$big.md" --export-json "t-$big.json"
echo
echo "== whole program, $big MiB: extraction (-x) vs gzip -dc to a file"
hyperfine --warmup 1 --min-runs 5 "./setup-$big -x -y -o out/ >/dev/null" \
  "gzip -dc content-$big.gz > out/content" --export-markdown "x-$big.md" --export-json "x-$big.json"
rm -rf out/*

echo
echo "== devade-unpack beside the module, $big MiB: test, then extraction"
unpack="$build/devade-unpack"
hyperfine --warmup 1 --min-runs 5 -N "./setup-$big -t" "$unpack -q -t setup-$big" \
  --output=null --export-markdown "unpack-t-$big.md" --export-json "unpack-t-$big.json"
hyperfine --warmup 1 --min-runs 5 --prepare "rm -rf out/*" "./setup-$big -x -y -o out/ >/dev/null" \
  "$unpack -q --overwrite=always -C out setup-$big" \
  --export-markdown "unpack-x-$big.md" --export-json "unpack-x-$big.json"
rm -rf out/*

echo
echo "== peak memory (max RSS) of -t"
for mib in 16 "$big"; do
  rss=$( { /usr/bin/time -v "./setup-$mib" -t >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
  grss=$( { /usr/bin/time -v gzip -dc "content-$mib.gz" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
  urss=$( { /usr/bin/time -v "$unpack" -q -t "setup-$mib" >/dev/null; } 2>&1 | awk -F': ' '/Maximum resident/ {print $2}')
  echo "$mib MiB: devade -t ${rss} KiB, devade-unpack -t ${urss} KiB, gzip -dc ${grss} KiB"
done

if [ "${BENCH_EXTRACT:-0}" = 1 ]; then
  echo
  echo "== extraction of a tree of files beside cp -r and tar"
  cd "$root" && BENCH_BUILD_DIR="$build" BENCH_NO_BUILD=1 scripts/extract-bench.sh
fi
