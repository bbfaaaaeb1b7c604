#!/usr/bin/env bash
# A tree of real files for the extraction benchmarks:
#
#     scripts/make-bench-tree.sh DIR [SIZE]
#
# Copies regular files and symbolic links of /usr/lib and /usr/share (what
# every Debian machine has) into DIR/usr/...: in sorted order of their paths,
# every n-th, with n the number of times SIZE (default 1G; K, M and G count
# in 1024s) goes into all they hold, so that the tree has the same mix of
# large and small files as the two directories; each file while it still
# fits in SIZE.  Directories come with their files.  The same machine gives
# the same tree each time.  DIR must not exist yet.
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
step=$(( all / size > 1 ? all / size : 1 ))
awk -v RS='\0' -v ORS='\0' -v limit="$size" -v step="$step" '{
    n = index($0, " "); s = substr($0, 1, n - 1) + 0; p = substr($0, n + 1)
    if ((NR - 1) % step != 0 || total + s > limit) next
    total += s; print p }' "$list.all" > "$list"
tar -C / --null --no-recursion -T "$list" -cf - 2>/dev/null | tar -C "$dir" -xf -
echo "$dir: $(find "$dir" -type f | wc -l) files, $(find "$dir" -type l | wc -l) links," \
  "$(find "$dir" -type d | wc -l) directories, $(du -sb "$dir" | cut -f1) bytes"
