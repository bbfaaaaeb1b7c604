#!/usr/bin/env bash
# Builds another revision of this repository, Release, beside the working
# tree, for figures and outputs of the two side by side:
#
#     scripts/build-rev.sh REV DIR [TARGET]...
#
# REV's files (git archive, so no checkout of this repository changes) go to
# DIR/src, its build to DIR/build, with the benchmarks on and the tests off.
# The TARGETs (default: devade devade-unpack devade-pack devade_bench
# devade_bench_archive) are built where REV has them; one it lacks is named
# on standard error and left out.  DIR is reused while it holds the same
# commit.  CORPUS_ZIPS gives the zipped benchmark corpus (REV's own default
# is relative to its source directory, which here is DIR/src); BENCH_JOBS
# the parallel jobs (default: the processors).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 REV DIR [TARGET]..." >&2; exit 2; }
cd "$(dirname "$0")/.."
rev=$(git rev-parse --verify "$1^{commit}")
dir=$(realpath -m "$2")
shift 2
[ $# -gt 0 ] || set -- devade devade-unpack devade-pack devade_bench devade_bench_archive

if [ "$(cat "$dir/src/.revision" 2>/dev/null)" != "$rev" ]; then
  rm -rf "$dir/src" "$dir/build"
  mkdir -p "$dir/src"
  git archive "$rev" | tar -x -C "$dir/src"
  echo "$rev" > "$dir/src/.revision"
fi

config=(-DCMAKE_BUILD_TYPE=Release -DDEVADE_BENCH=ON -DDEVADE_TESTS=OFF)
[ -n "${CORPUS_ZIPS:-}" ] && config+=("-DDEVADE_CORPUS_ZIPS=$CORPUS_ZIPS")
cmake -S "$dir/src" -B "$dir/build" "${config[@]}" >/dev/null

# The build's targets, as Make ("... name") or Ninja ("name: phony") lists them.
known=$(cmake --build "$dir/build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p; s/^\([^: ]*\): .*/\1/p')
want=()
for t in "$@"; do
  if grep -qx -- "$t" <<<"$known"; then want+=("$t"); else echo "build-rev: ${rev:0:7} has no target $t" >&2; fi
done
[ ${#want[@]} -eq 0 ] || cmake --build "$dir/build" -j"${BENCH_JOBS:-$(nproc)}" --target "${want[@]}" >/dev/null
