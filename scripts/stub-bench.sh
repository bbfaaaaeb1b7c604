#!/usr/bin/env bash
# The module linked with musl beside the module linked with glibc, in one run:
#   - both built Release (-O3, as in the Debian package) into
#     build-stub-bench/musl and build-stub-bench/glibc, and their sizes;
#   - a 451 KB program tree every Debian 12 machine has (the files of the
#     packages mount and sysvinit-utils) as a self-extractor with each, beside
#     makeself's self-extracting shell script and a .tar.gz of the same tree;
#   - testing (-t) and extracting (-x) each Silesia file of ../shared/corpus
#     (and all seven in one self-extractor) with each module, under
#     hyperfine: the two modules' commands in one hyperfine run, ROUNDS runs
#     of it with the order swapped each time, the fastest run of each.
# Needs musl-tools, musl-dev, makeself, hyperfine, unzip.
#
#   scripts/stub-bench.sh [CORPUS_DIR]        ROUNDS=3 RUNS=15 by default
set -euo pipefail
cd "$(dirname "$0")/.."
corpus="${1:-../shared/corpus/silesia}"
corpus="$(cd "$corpus" && pwd)"
rounds="${ROUNDS:-3}"
runs="${RUNS:-15}"
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6
for tool in makeself hyperfine unzip; do
  command -v "$tool" >/dev/null || { echo "stub-bench: $tool is needed" >&2; exit 1; }
done

top="$PWD/build-stub-bench"
for libc in musl glibc; do
  cmake -S . -B "$top/$libc" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF -DDEVADE_CROSS_STUBS= \
    -DDEVADE_STUB_LIBC=$libc >/dev/null
  cmake --build "$top/$libc" -j"$jobs" --target devade devade-pack >/dev/null
done
pack="$top/musl/devade-pack"
work="$top/work"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

echo "## The modules (Release, stripped)"
echo
echo "| C library | bytes |"
echo "|---|---:|"
for libc in glibc musl; do echo "| $libc | $(stat -c %s "$top/$libc/devade") |"; done
echo

# The tree: the regular files of two packages of priority "required", at
# their installed paths.
mkdir tree
for package in mount sysvinit-utils; do
  dpkg -L "$package" | while read -r f; do
    if [ -f "$f" ] && [ ! -L "$f" ]; then
      mkdir -p "tree$(dirname "$f")"
      cp -p "$f" "tree$f"
    fi
  done
done
tree_bytes=$(find tree -type f -printf '%s\n' | awk '{s += $1} END {print s}')
for libc in glibc musl; do
  "$pack" -q --stub="$top/$libc/devade" -o "tree-$libc.sfx" tree
done
makeself --quiet tree tree.run "tree" true >/dev/null
tar -C tree -czf tree.tar.gz .
echo "## The tree: files of the packages mount and sysvinit-utils, $tree_bytes bytes"
echo
echo "| form | bytes |"
echo "|---|---:|"
echo "| devade-pack, module with glibc | $(stat -c %s tree-glibc.sfx) |"
echo "| devade-pack, module with musl | $(stat -c %s tree-musl.sfx) |"
echo "| makeself (gzip) | $(stat -c %s tree.run) |"
echo "| tar -czf | $(stat -c %s tree.tar.gz) |"
echo

mkdir corpus out
for z in "$corpus"/*.zip; do unzip -q -o "$z" -d corpus; done
names=()
for f in corpus/*; do names+=("$(basename "$f")"); done
for name in "${names[@]}" all; do
  if [ "$name" = all ]; then input=(corpus); else input=("corpus/$name"); fi
  for libc in glibc musl; do
    "$pack" -q --stub="$top/$libc/devade" -o "setup-$libc-$name" "${input[@]}"
  done
done

# The fastest run of one command over every round's JSON, and the mean of
# all its runs, in milliseconds.
timing() {
  python3 - "$1" "$2" <<'EOF'
import json, sys, glob
command, pattern = sys.argv[1], sys.argv[2]
results = [r for f in sorted(glob.glob(pattern)) for r in json.load(open(f))["results"] if r["command"] == command]
times = [t for r in results for t in r["times"]]
print(f"{1000 * min(times):.2f} {1000 * sum(times) / len(times):.2f}")
EOF
}
ratio() { python3 -c "print(f'{$2 / $1:.3f}')"; }

echo "## Silesia: milliseconds, fastest run (mean of all runs); musl / glibc of the fastest (of the means)"
echo
echo "| file | -t glibc | -t musl | ratio | -x glibc | -x musl | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for name in "${names[@]}" all; do
  row="| $name"
  for command in "-t" "-x -y -o out/"; do
    g="./setup-glibc-$name $command"
    m="./setup-musl-$name $command"
    for round in $(seq "$rounds"); do
      if [ $((round % 2)) = 1 ]; then order=("$g" "$m"); else order=("$m" "$g"); fi
      hyperfine -N --warmup 2 --runs "$runs" --prepare "rm -rf out" --style none \
        --export-json "h-$name-${command:1:1}-$round.json" "${order[@]}" >/dev/null 2>&1
    done
    read -r g_min g_mean < <(timing "$g" "h-$name-${command:1:1}-*.json")
    read -r m_min m_mean < <(timing "$m" "h-$name-${command:1:1}-*.json")
    row+=" | $g_min ($g_mean) | $m_min ($m_mean) | $(ratio "$g_min" "$m_min") ($(ratio "$g_mean" "$m_mean"))"
  done
  echo "$row |"
done
