#!/usr/bin/env bash
# Speed of the working tree beside another revision, in one run:
#
#     scripts/bench-compare.sh REV        (or BENCH_BASELINE=REV scripts/bench.sh)
#
# Builds the working tree Release into build-bench/ (BENCH_BUILD_DIR) and REV
# into build-bench/baseline-REV/ (scripts/build-rev.sh), then runs both
# builds' decoding and CRC micro-benchmarks and whole-program timings in
# rounds that alternate the two, and prints a table of after / before per row
# (scripts/bench-compare.py, whose header names the knobs: BENCH_ROUNDS,
# BENCH_RETRIES, BENCH_FILTER, BENCH_RENAME, BENCH_MICRO, BENCH_WHOLE, ...).
# The whole-program rows run one archive of BENCH_MIB MiB (default 256),
# made by the working tree's devade_bench_archive: behind each build's
# module for its -t and -x, and each build's devade-unpack on one
# self-extractor.  BENCH_JOBS sets the build's parallel jobs; CORPUS_ZIPS
# the zipped corpus, where the build's default is not found.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 REV" >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/build-pair.sh
build_pair "$1" devade devade-unpack devade_bench devade_bench_archive
if [ "${BENCH_MICRO:-1}" = 1 ] && [ ! -x "$base/build/bench/devade_bench" ]; then
  echo "bench-compare: $rev has no devade_bench; whole-program rows only" >&2
  export BENCH_MICRO=0
fi

work="$build/compare-$rev"
mkdir -p "$work"
rm -f "$work"/micro-*.log "$work"/micro-*.json
if [ "${BENCH_WHOLE:-1}" = 1 ]; then
  mib=${BENCH_MIB:-256}
  export BENCH_MIB=$mib
  archive="$build/whole/archive-$mib.zuk"
  if [ ! -s "$archive" ]; then
    mkdir -p "$build/whole"
    "$build"/bench/devade_bench_archive "$archive" "$build/whole/content-$mib" "$mib"
  fi
  cat "$base/build/devade" "$archive" > "$work/setup-$mib-before"
  cat "$build/devade" "$archive" > "$work/setup-$mib-after"
  chmod +x "$work/setup-$mib-before" "$work/setup-$mib-after"
fi

echo "before: $rev ($(git log -1 --format=%s "$rev" | cut -c1-60)...)"
echo "after:  the working tree at $(git rev-parse --short=7 HEAD)$(git diff --quiet HEAD || echo ', with changes')"
echo "uptime: $(uptime)"
python3 scripts/bench-compare.py "$base/build" "$build" "$work"
echo "uptime: $(uptime)"
# The self-extractors and what they extracted are big; the archive stays
# for the next run, as scripts/bench.sh keeps it.
rm -rf "$work"/setup-* "$work"/out-*
