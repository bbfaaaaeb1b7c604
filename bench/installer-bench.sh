#!/usr/bin/env bash
# An installer made by devade-pack beside the same installer made by
# makeself, in one command:
#
#     bench/installer-bench.sh
#
# Builds devade and devade-pack (Release) into build-installer-bench/,
# makes a 50 MB tree from three files of the benchmark corpus (nci, dickens,
# ooffice: 49.9 MB, unpacked into a scratch directory, never into the tree)
# and a setup script that checks the extracted tree (the number of files and
# the size of one) and exits 0, then packs the tree with both tools, with a
# licence:
#
#   devade-pack --run=./setup.sh --license=LICENSE     (-6, the default; all cores, read-back check)
#   devade-pack -9 ...                                   (its smallest output)
#   makeself --license LICENSE tree app.run App ./setup.sh   (gzip -9, its default)
#   makeself --zstd ...                                  (when zstd is installed)
#
# and measures each: the time to pack (hyperfine, 3 runs), the size of the
# result (the module's ELF image included, for devade), and
# the time to run it, licence accepted (-y; makeself: --accept --nox11), that
# is check, extract into a private directory under $TMPDIR, run the script,
# remove the directory: hyperfine, BENCH_RUNS runs (default 10) after 2
# warm-ups, interleaved by hyperfine's order of commands; and the peak memory
# of one run (GNU time's maximum resident set size of the whole process tree's
# largest process).
#
# BENCH_CORPUS_ZIPS: where the zipped corpus is (default ../shared/corpus/silesia);
# BENCH_BUILD_DIR, BENCH_WORK: the build and scratch directories.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-installer-bench}")
work=$(realpath -m "${BENCH_WORK:-${TMPDIR:-/tmp}/devade-installer-bench}")
zips=$(realpath -m "${BENCH_CORPUS_ZIPS:-../shared/corpus/silesia}")
runs=${BENCH_RUNS:-10}

for tool in makeself hyperfine unzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "installer-bench: $tool is needed (apt-get install makeself hyperfine unzip time)" >&2; exit 1; }
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF -DDEVADE_CROSS_STUBS= >/dev/null
cmake --build "$build" -j6 --target devade devade-pack >/dev/null

rm -rf "$work"
mkdir -p "$work/tree/data" "$work/tmp"
for f in nci dickens ooffice; do unzip -q -o "$zips/$f.zip" -d "$work/tree/data"; done
cat >"$work/tree/setup.sh" <<'SCRIPT'
#!/bin/sh
# The installer's work: make sure the tree came back whole.
test "$(find data -type f | wc -l)" -eq 3 || exit 1
test "$(wc -c < data/nci)" -eq 33553445 || exit 1
exit 0
SCRIPT
chmod +x "$work/tree/setup.sh"
printf 'Benchmark licence.\nUse it as you like.\n' >"$work/LICENSE"
tree_bytes=$(du -sb --apparent-size "$work/tree" | cut -f1)

cd "$work"
export TMPDIR="$work/tmp"
pack=("$build/devade-pack -q -f --run=./setup.sh --license=LICENSE -o devade.run tree"
      "$build/devade-pack -9 -q -f --run=./setup.sh --license=LICENSE -o devade-9.run tree"
      "makeself --quiet --license LICENSE tree makeself.run App ./setup.sh")
contenders=("devade-pack" "devade-pack -9" "makeself")
commands=("./devade.run -y" "./devade-9.run -y" "./makeself.run --accept --nox11 --quiet")
if command -v zstd >/dev/null; then
  pack+=("makeself --quiet --zstd --license LICENSE tree makeself-zstd.run App ./setup.sh")
  contenders+=("makeself --zstd")
  commands+=("./makeself-zstd.run --accept --nox11 --quiet")
fi
hyperfine --style basic -N --warmup 1 --runs 3 --export-json pack.json "${pack[@]}" >/dev/null
sizes=()
for c in "${commands[@]}"; do sizes+=("$(stat -c %s "${c%% *}")"); done

# Each must work before it is timed: exit 0, and nothing left in $TMPDIR.
for c in "${commands[@]}"; do
  $c >/dev/null || { echo "installer-bench: '$c' failed" >&2; exit 1; }
  [ -z "$(ls -A "$TMPDIR")" ] || { echo "installer-bench: '$c' left files in \$TMPDIR" >&2; exit 1; }
done

hyperfine --style basic -N --warmup 2 --runs "$runs" --export-json run.json "${commands[@]}" >/dev/null
echo "tree: $tree_bytes bytes in 4 files; runs: $runs"
echo
echo "| | pack time (mean of 3) | size | run time (mean ± σ) | peak memory |"
echo "|---|---:|---:|---:|---:|"
for i in "${!commands[@]}"; do
  mean=$(python3 -c "import json;r=json.load(open('run.json'))['results'][$i];print('%.3f s ± %.3f' % (r['mean'], r['stddev']))")
  rss=$( { /usr/bin/time -f %M ${commands[$i]} >/dev/null; } 2>&1 | tail -1)
  packed=$(python3 -c "import json;r=json.load(open('pack.json'))['results'][$i];print('%.2f s' % r['mean'])")
  printf '| %s | %s | %s | %s | %s KiB |\n' "${contenders[$i]}" "$packed" "${sizes[$i]}" "$mean" "$rss"
done
