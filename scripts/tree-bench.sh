#!/usr/bin/env bash
# The packing tool on a tree of many small files, beside tar piped to pigz
# and to gzip, in one command:
#
#     scripts/tree-bench.sh
#
# Installs the peers (pigz, GNU time), builds devade and devade-pack
# (Release) into build-tree-bench/, and copies a tree of about 1 GiB into a
# scratch directory (kept between runs): the regular files under 1 MiB of
# /usr/lib and /usr/share, in byte order of their paths, up to 1 GiB in all,
# leaving out names with a "\" (the format reads it as a separator).  The
# tree is then read once, so that every contender finds it in the page
# cache, and packed by each contender BENCH_RUNS times (default 3), the runs
# interleaved; the fastest wall time of each is shown with the processor
# time (user + system) of that run and the cores it kept busy (processor
# time / wall).
#
# Contenders: devade-pack -6 on all cores and on one (-T1), both with the
# read-back check they make by default; tar -cf - TREE | pigz -6 (all
# cores); tar -cf - TREE | gzip -6.  The two devade-pack outputs must be the
# same bytes, and the archive must pass its self-extractor's test (-t).
#
# BENCH_TREE_SOURCES: the directories to copy from (default "/usr/lib
# /usr/share"); BENCH_TREE_BYTES: the tree's size (default 1073741824);
# BENCH_BUILD_DIR: the build directory; BENCH_WORK: the scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-tree-bench}")
work=$(realpath -m "${BENCH_WORK:-${TMPDIR:-/tmp}/devade-tree-bench}")
runs=${BENCH_RUNS:-3}
sources=${BENCH_TREE_SOURCES:-/usr/lib /usr/share}
limit=${BENCH_TREE_BYTES:-1073741824}

DEVADE_WITH_BENCH=1 DEVADE_WITH_FUZZ=0 scripts/install-deps.sh >&2

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target devade devade-pack >/dev/null
pack="$build/devade-pack"

mkdir -p "$work/all" "$work/one"
tree="$work/tree"
if [ ! -s "$work/tree.list" ] || [ ! -d "$tree" ]; then
  rm -rf "$tree" "$work/tree.list"
  mkdir -p "$tree"
  # shellcheck disable=SC2086
  find $sources -type f -size -1024k ! -name '*\\*' -printf '%s %p\0' 2>/dev/null | LC_ALL=C sort -z -k2 |
    awk -v RS='\0' -v ORS='\0' -v limit="$limit" '!full { t += $1; if (t > limit) full = 1; else { sub(/^[0-9]+ /, ""); print } }' \
      > "$work/tree.list.new"
  tar --no-recursion --null -cf - -T "$work/tree.list.new" 2>/dev/null | tar -xf - -C "$tree" 2>/dev/null || true
  mv "$work/tree.list.new" "$work/tree.list"
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
echo "tree: $files files, $bytes bytes, from $sources" >&2
tar -cf - -C "$work" tree >/dev/null  # into the page cache

declare -A contenders=(
  ["devade-pack -6"]="\"$pack\" -6 -q -f -o \"$work/all/tree.sfx\" tree"
  ["devade-pack -6 -T1"]="\"$pack\" -6 -T1 -q -f -o \"$work/one/tree.sfx\" tree"
  ["tar | pigz -6"]="tar -cf - tree | pigz -6 > \"$work/pigz.tar.gz\""
  ["tar | gzip -6"]="tar -cf - tree | gzip -6 > \"$work/gzip.tar.gz\""
)
order=("devade-pack -6" "devade-pack -6 -T1" "tar | pigz -6" "tar | gzip -6")
declare -A best_wall best_cpu
export SOURCE_DATE_EPOCH=1700000000  # the same archive date for every run
cd "$work"
for ((run = 0; run < runs; run++)); do
  for name in "${order[@]}"; do
    # Warnings about names MS-DOS would take for one are expected in such a tree.
    /usr/bin/time -f '%e %U %S' -o "$work/time" sh -c "${contenders[$name]}" 2>/dev/null
    read -r wall user sys < "$work/time"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    if [ -z "${best_wall[$name]:-}" ] || awk -v a="$wall" -v b="${best_wall[$name]}" 'BEGIN { exit !(a < b) }'; then
      best_wall[$name]=$wall
      best_cpu[$name]=$cpu
    fi
  done
done
cmp -s all/tree.sfx one/tree.sfx || { echo "tree-bench: -T1 and all cores gave different archives" >&2; exit 1; }
all/tree.sfx -t >/dev/null || { echo "tree-bench: the archive failed its test" >&2; exit 1; }

pigz_wall=${best_wall["tar | pigz -6"]}
echo
echo "== packing a tree of $files files, $bytes bytes, $(nproc) cores (best of $runs)"
echo
echo "| | wall, s | user + sys, s | cores busy | wall / tar \\| pigz -6 | output, bytes |"
echo "|---|---:|---:|---:|---:|---:|"
for name in "${order[@]}"; do
  case $name in
    "devade-pack -6") out=all/tree.sfx ;;
    "devade-pack -6 -T1") out=one/tree.sfx ;;
    "tar | pigz -6") out=pigz.tar.gz ;;
    *) out=gzip.tar.gz ;;
  esac
  size=$(stat -c %s "$out")
  awk -v n="$name" -v w="${best_wall[$name]}" -v c="${best_cpu[$name]}" -v p="$pigz_wall" -v s="$size" \
    'BEGIN { gsub(/\|/, "\\|", n); printf "| %s | %.2f | %.2f | %.1f | %.2f | %s |\n", n, w, c, c / w, w / p, s }'
done
