# Sourced by the scripts that set the working tree beside another revision
# (scripts/bench-compare.sh, scripts/compare-outputs.sh):
#
#     build_pair REV TARGET...
#
# builds the working tree, Release with the benchmarks, into $build
# (BENCH_BUILD_DIR, default build-bench/) and REV into $base
# ($build/baseline-REV, scripts/build-rev.sh), both with the same zipped
# corpus (CORPUS_ZIPS, default the working tree's), and sets build, rev
# (REV's short hash), base and zips.  BENCH_JOBS sets the parallel jobs.
build_pair() {
  local jobs=${BENCH_JOBS:-$(nproc)}
  rev=$(git rev-parse --short=7 --verify "$1^{commit}")
  shift
  build=$(realpath -m "${BENCH_BUILD_DIR:-build-bench}")
  base="$build/baseline-$rev"
  local config=(-DCMAKE_BUILD_TYPE=Release -DDEVADE_BENCH=ON -DDEVADE_TESTS=OFF)
  [ -n "${CORPUS_ZIPS:-}" ] && config+=("-DDEVADE_CORPUS_ZIPS=$CORPUS_ZIPS")
  cmake -S . -B "$build" "${config[@]}" >/dev/null
  cmake --build "$build" -j"$jobs" --target "$@" >/dev/null
  zips=$(sed -n 's/^DEVADE_CORPUS_ZIPS:[A-Z]*=//p' "$build/CMakeCache.txt")
  CORPUS_ZIPS=$zips BENCH_JOBS=$jobs scripts/build-rev.sh "$rev" "$base" "$@"
}
