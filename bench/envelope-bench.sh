#!/usr/bin/env bash
# What the security envelope costs, in one command:
#
#     bench/envelope-bench.sh
#
# Builds Release into build-envelope-bench/ (BENCH_BUILD_DIR elsewhere),
# unpacks the benchmark corpus into a scratch directory, packs it at -6 into
# three self-extractors (without an envelope, with the digest, with the
# digest and a signature by a key minisign makes) and times the module's
# test (-t) and extraction (-x) of each, and of the signed one with the
# check skipped (-s), and devade-unpack's test (-t) of the three, with
# hyperfine, runs interleaved.  Prints the module's
# size; what the check adds to it is that size against the module of a
# build without the envelope's check.
# BENCH_CORPUS_ZIPS: where the zipped corpus is (default ../shared/corpus/silesia).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-envelope-bench}")
zips=$(realpath -m "${BENCH_CORPUS_ZIPS:-../shared/corpus/silesia}")
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF -DDEVADE_CROSS_STUBS= >/dev/null
cmake --build "$build" -j"$jobs" --target devade devade-pack devade-unpack >/dev/null

work="$build"/envelope
corpus="$work/corpus"
mkdir -p "$corpus" "$work/out"
for zip in "$zips"/*.zip; do
  [ -e "$zip" ] || { echo "envelope-bench: no corpus in $zips" >&2; exit 1; }
  stem=$(basename "$zip" .zip)
  [ -s "$corpus/$stem" ] || unzip -o -q "$zip" -d "$corpus"
done

cd "$work"
[ -s key.sec ] || minisign -G -W -f -p key.pub -s key.sec >/dev/null
"$build"/devade-pack -q -f -6 --no-envelope -o plain.sfx corpus
"$build"/devade-pack -q -f -6 -o digest.sfx corpus
"$build"/devade-pack -q -f -6 --sign=key.sec -o signed.sfx corpus
ls -l plain.sfx digest.sfx signed.sfx
echo "module: $(stat -c %s "$build"/devade) bytes"

echo
echo "== test (-t)"
hyperfine --warmup 2 --min-runs 15 -N "./plain.sfx -t" "./digest.sfx -t" "./signed.sfx -t" "./signed.sfx -t -s" \
  --output=null --export-markdown t.md
echo
echo "== extraction (-x)"
x() { echo "rm -rf out && ./$1 -x -y -o ${2:-} out/ >/dev/null"; }
hyperfine --warmup 2 --min-runs 15 "$(x plain.sfx)" "$(x digest.sfx)" "$(x signed.sfx)" "$(x signed.sfx -s)" \
  --export-markdown x.md
rm -rf out
echo
echo "== devade-unpack -t"
u() { echo "$build/devade-unpack -t $1"; }
hyperfine --warmup 2 --min-runs 15 -N "$(u plain.sfx)" "$(u digest.sfx)" "$(u signed.sfx)" \
  --output=null --export-markdown u.md
