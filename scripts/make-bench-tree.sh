#!/usr/bin/env bash
# A tree of real files for the extraction benchmarks:
#
#     scripts/make-bench-tree.sh DIR [SIZE]
#
# Copies regular files and symbolic links of /usr/lib and /usr/share (what
# every Debian machine has) into DIR/usr/...: whole directories (the files
# right in them), in sorted order of their paths, each one taken when what
# was taken so far is at most SIZE's share (default 1G; K, M and G count in
# 1024s) of all the files seen before it, so that the tree has the two
# directories' mix of large and small files and of files per directory; each
# file while it still fits in SIZE.  The directories above come along.  The
# same machine gives the same tree each time.  DIR must not exist yet.
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 DIR [SIZE]" >&2; exit 2; }
dir=$1
size=$(numfmt --from=iec "${2:-1G}")
[ -e "$dir" ] && { echo "$0: $dir exists already" >&2; exit 1; }
mkdir -p "$dir"
list=$(mktemp)
trap 'rm -f "$list" "$list.all"' EXIT
# Sizes and paths, NUL-separated, sorted by path in the C locale.
(cd / && find usr/lib usr/share \( -type f -readable -o -type l \) -printf '%s %p\0' 2>/dev/null) |
  LC_ALL=C sort -z -k2 > "$list.all"
all=$(tr '\0' '\n' < "$list.all" | awk '{ total += $1 } END { printf "%.0f", total }')
awk -v RS='\0' -v ORS='\0' -v limit="$size" -v share="$(echo "$size / $all" | bc -l)" '{
    n = index($0, " "); s = substr($0, 1, n - 1) + 0; p = substr($0, n + 1)
    d = p; sub(/\/[^\/]*$/, "", d)
    if (!(d in taken)) taken[d] = total <= seen * share
    seen += s
    if (!taken[d] || total + s > limit) next
    total += s; print p }' "$list.all" > "$list"
tar -C / --null --no-recursion -T "$list" -cf - 2>/dev/null | tar -C "$dir" -xf -
echo "$dir: $(find "$dir" -type f | wc -l) files, $(find "$dir" -type l | wc -l) links," \
  "$(find "$dir" -type d | wc -l) directories, $(du -sb "$dir" | cut -f1) bytes"
