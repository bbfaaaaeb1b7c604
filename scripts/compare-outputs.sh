#!/usr/bin/env bash
# Shows that the working tree makes and reads archives as revision REV does:
#
#     scripts/compare-outputs.sh REV
#
# Builds both Release (the working tree in build-bench/ or BENCH_BUILD_DIR,
# REV in its baseline-REV/ beside, as scripts/bench-compare.sh does), then
# packs the demo tree of samples/ and the seven files of the benchmark corpus
# (one archive of them all) at -0, -6 and -9 with each build's devade-pack
# (SOURCE_DATE_EPOCH=0; without the security envelope where a build has one,
# since its digest covers the module, which differs) and checks:
#   - the archive part of the two self-extractors, all behind the module each
#     build puts in front, is the same bytes;
#   - each self-extractor, run as it is (each build's module), lists (-l, -v),
#     tests (-t) and extracts (-x) with the same console bytes and exit
#     status, and extracts the same files (contents, kinds, modes, times);
#   - each build's devade-unpack lists, tests and extracts its own build's
#     self-extractor with the same output and files.
# One line per check, "same" or "DIFFERENT"; exit status 1 when anything
# differs.  COMPARE_INPUTS=demo packs the demo tree alone; CORPUS_ZIPS gives the zipped corpus (default: the build's); the
# scratch files go to BUILD/outputs-REV/ and are removed at the end unless
# KEEP=1.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 REV" >&2; exit 2; }
cd "$(dirname "$0")/.."
. scripts/build-pair.sh
build_pair "$1" devade devade-unpack devade-pack

work="$build/outputs-$rev"
rm -rf "$work"
mkdir -p "$work/in/corpus"
# The inputs are read by both packers from one place, so that names, modes
# and times are the same for both.
cp -a samples/demo "$work/in/demo"
for z in "$zips"/*.zip; do
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$z" "$work/in/corpus"
done
touch -d @1700000000 "$work/in/corpus"/*

declare -A dir=([before]="$base/build" [after]="$build")
failed=0
check() {  # check LABEL FILE_BEFORE FILE_AFTER
  if cmp -s "$2" "$3"; then echo "same       $1"; else echo "DIFFERENT  $1"; failed=1; fi
}
# What a directory holds: path, kind, mode, size, time, and the contents' sum.
tree_listing() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y %m %s %T@\n' | LC_ALL=C sort &&
   find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
# A command's console bytes (standard output and error, in order) and status.
console() {  # console OUT DIR COMMAND...
  local out=$1 d=$2
  shift 2
  local status=0
  (cd "$d" && "$@") >"$out" 2>&1 </dev/null || status=$?
  echo "exit status $status" >>"$out"
}

export SOURCE_DATE_EPOCH=0
for input in ${COMPARE_INPUTS:-demo corpus}; do
  for level in 0 6 9; do
    name="$input-$level"
    for side in before after; do
      d="$work/$side/$name"
      mkdir -p "$d"
      pack="${dir[$side]}/devade-pack"
      opts=()
      "$pack" --help | grep -q -- --no-envelope && opts+=(--no-envelope)
      "$pack" -$level "${opts[@]}" -o "$d/setup" "$work/in/$input" >"$d/pack.txt" 2>&1
      stub="${dir[$side]}/devade"
      size=$(stat -c %s "$stub")
      cmp -s -n "$size" "$stub" "$d/setup" || { echo "$side $name does not start with its module" >&2; exit 1; }
      tail -c +$((size + 1)) "$d/setup" >"$d/archive"
      for cmd in l v t; do console "$d/module-$cmd.txt" "$d" ./setup -$cmd; done
      console "$d/module-x.txt" "$d" ./setup -x -y -o out/
      tree_listing "$d/out" >"$d/module-files.txt"
      unpack="${dir[$side]}/devade-unpack"
      console "$d/unpack-l.txt" "$d" "$unpack" -l setup
      console "$d/unpack-t.txt" "$d" "$unpack" -t setup
      console "$d/unpack-x.txt" "$d" "$unpack" -C uout setup
      tree_listing "$d/uout" >"$d/unpack-files.txt"
    done
    b="$work/before/$name" a="$work/after/$name"
    check "$name: archive part ($(stat -c %s "$a/archive") bytes)" "$b/archive" "$a/archive"
    for f in module-l module-v module-t module-x module-files unpack-l unpack-t unpack-x unpack-files; do
      check "$name: $f" "$b/$f.txt" "$a/$f.txt"
    done
    grep -q . "$a/module-files.txt" || { echo "DIFFERENT  $name: the module extracted nothing"; failed=1; }
  done
done
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
exit $failed
