#!/usr/bin/env bash
# Size, speed and memory of the packing tool next to gzip, pigz and
# libdeflate, in one command, on the benchmark corpus:
#
#     scripts/encoder-bench.sh
#
# Installs the peers (Debian's gzip, pigz, libdeflate-tools, GNU time),
# builds devade, devade-pack and the window benchmark (Release) into
# build-encoder-bench/, unpacks the zipped corpus into a scratch directory
# (never into the tree), then packs each file with every contender, each run
# BENCH_RUNS times (default 3), the runs of all contenders interleaved, and
# keeps the fastest of each.  Every archive is tested by the self-extractor
# it makes, so a figure is only shown for data that comes back whole.
#
# Contenders: devade-pack -6 on all cores and -6, -9 on one (-T1); gzip -6;
# pigz -6 (all cores); libdeflate-gzip -6 and -12.  Sizes are the compressed
# data alone (devade-pack's "bytes out": no headers; a gzip file less its
# 18-byte frame, written without a name).  Speed is MB of input per second
# of wall time for the whole command: reading, CRC, compressing and writing.
#
# Then: the cost of the format's 26 KiB window against DEFLATE's 32 KiB
# (devade_bench_window, our encoder both ways), and the peak memory (max RSS)
# of devade-pack -6 with one thread and all cores, on the corpus in one run
# and, with BENCH_BIG=1, on a 2 GB file made of the corpus over and over
# (BENCH_BIG_BYTES), beside pigz -6 and libdeflate-gzip -6 on the same.
#
# BENCH_PEER26: a libdeflate-gzip built with its match finders' cutoff at
# 26624 bytes back (this format's window) instead of 32768; when set, its -6,
# -7 and -12 join the contenders, so the peer is also measured at the
# window this format has.  The script never fetches or builds it.
#
# BENCH_CORPUS_ZIPS: where the zipped corpus is (default ../shared/corpus/silesia);
# BENCH_CORPUS: an unpacked corpus to use instead; BENCH_WINDOW=0 skips the
# window benchmark; BENCH_BUILD_DIR: the build directory; BENCH_WORK: the
# scratch directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BENCH_BUILD_DIR:-build-encoder-bench}")
work=$(realpath -m "${BENCH_WORK:-${TMPDIR:-/tmp}/devade-encoder-bench}")
runs=${BENCH_RUNS:-3}
zips=$(realpath -m "${BENCH_CORPUS_ZIPS:-../shared/corpus/silesia}")

DEVADE_WITH_BENCH=1 DEVADE_WITH_FUZZ=0 scripts/install-deps.sh >&2
command -v unzip >/dev/null || { echo "encoder-bench: needs unzip" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF -DDEVADE_BENCH=ON \
  -DDEVADE_CORPUS_ZIPS="$zips" >/dev/null
cmake --build "$build" -j"$(nproc)" --target devade devade-pack devade_bench_window >/dev/null

mkdir -p "$work"
corpus=${BENCH_CORPUS:-$work/corpus}
if [ -z "${BENCH_CORPUS:-}" ]; then
  mkdir -p "$corpus"
  for zip in "$zips"/*.zip; do
    [ -e "$zip" ] || { echo "encoder-bench: no corpus in $zips" >&2; exit 1; }
    stem=$(basename "$zip" .zip)
    [ -s "$corpus/$stem" ] || unzip -o -q "$zip" -d "$corpus"
  done
fi
files=()
for f in "$corpus"/*; do [ -f "$f" ] && files+=("$f"); done

pack="$build/devade-pack"
names=("devade-pack -6" "devade-pack -6 -T1" "devade-pack -9 -T1" "gzip -6" "pigz -6" "libdeflate-gzip -6"
       "libdeflate-gzip -12")
peer26=${BENCH_PEER26:-}
if [ -n "$peer26" ]; then
  [ -x "$peer26" ] || { echo "encoder-bench: BENCH_PEER26 is not a program: $peer26" >&2; exit 1; }
  names+=("libdeflate-26k -6" "libdeflate-26k -7" "libdeflate-26k -12")
fi

# run NAME FILE: one run of the contender on the file.
run() {
  case "$1" in
    devade-pack*) "$pack" -q -f ${1#devade-pack } -o "$work/setup" "$2" ;;
    gzip*|pigz*) ${1%% *} ${1#* } -n -c "$2" > "$work/out.gz" ;;
    libdeflate-gzip*) libdeflate-gzip ${1#* } -c "$2" > "$work/out.gz" ;;
    libdeflate-26k*) "$peer26" ${1#* } -c "$2" > "$work/out.gz" ;;
  esac
}

# size NAME FILE: the compressed data of the run just made.
size() {
  case "$1" in
    devade-pack*)
      (cd "$work" && ./setup -t | grep -q "OK") || { echo "encoder-bench: $2 with $1 did not test OK" >&2; exit 1; }
      (cd "$work" && ./setup -l | awk -v n="$(basename "$2")" 'toupper($1) == toupper(n) { print $3 }') ;;
    *) echo $(( $(stat -c %s "$work/out.gz") - 18 )) ;;
  esac
}

now() { date +%s%N; }
mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", b * 1000 / ns }'; }

declare -A best bytes
for r in $(seq "$runs"); do
  for f in "${files[@]}"; do
    for n in "${names[@]}"; do
      t0=$(now)
      run "$n" "$f"
      t=$(( $(now) - t0 ))
      key="$n|$f"
      if [ -z "${best[$key]:-}" ] || [ "$t" -lt "${best[$key]}" ]; then best[$key]=$t; fi
      [ "$r" = 1 ] && bytes[$key]=$(size "$n" "$f")
    done
  done
done

echo "## Compression: compressed bytes and MB/s (fastest of $runs runs, whole process)"
echo
printf '| file | bytes |'
for n in "${names[@]}"; do printf ' %s |' "$n"; done
echo
printf '|---|---:|'
for n in "${names[@]}"; do printf -- '---:|'; done
echo
declare -A total_size total_time
total_in=0
for f in "${files[@]}"; do
  in=$(stat -c %s "$f")
  total_in=$((total_in + in))
  printf '| %s | %d |' "$(basename "$f")" "$in"
  for n in "${names[@]}"; do
    key="$n|$f"
    total_size[$n]=$(( ${total_size[$n]:-0} + bytes[$key] ))
    total_time[$n]=$(( ${total_time[$n]:-0} + best[$key] ))
    printf ' %d, %s |' "${bytes[$key]}" "$(mbps "$in" "${best[$key]}")"
  done
  echo
done
printf '| **total** | %d |' "$total_in"
for n in "${names[@]}"; do
  printf ' **%d, %s** (%.2f s) |' "${total_size[$n]}" "$(mbps "$total_in" "${total_time[$n]}")" \
    "$(awk -v ns="${total_time[$n]}" 'BEGIN { print ns / 1e9 }')"
done
echo
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
echo "Ratios of the totals (ours / peer's):"
echo
echo "- -6 all cores vs pigz -6: time $(ratio "${total_time[devade-pack -6]}" "${total_time[pigz -6]}"); size vs gzip -6: $(ratio "${total_size[devade-pack -6]}" "${total_size[gzip -6]}")"
echo "- -6 -T1 vs libdeflate-gzip -6: time $(ratio "${total_time[devade-pack -6 -T1]}" "${total_time[libdeflate-gzip -6]}"), size $(ratio "${total_size[devade-pack -6 -T1]}" "${total_size[libdeflate-gzip -6]}")"
echo "- -9 -T1 vs libdeflate-gzip -12: time $(ratio "${total_time[devade-pack -9 -T1]}" "${total_time[libdeflate-gzip -12]}"), size $(ratio "${total_size[devade-pack -9 -T1]}" "${total_size[libdeflate-gzip -12]}")"
if [ -n "$peer26" ]; then
  echo "- the peer at this format's window: -6 -T1 vs libdeflate-26k -6: time $(ratio "${total_time[devade-pack -6 -T1]}" "${total_time[libdeflate-26k -6]}"), size $(ratio "${total_size[devade-pack -6 -T1]}" "${total_size[libdeflate-26k -6]}"); vs libdeflate-26k -7: time $(ratio "${total_time[devade-pack -6 -T1]}" "${total_time[libdeflate-26k -7]}"), size $(ratio "${total_size[devade-pack -6 -T1]}" "${total_size[libdeflate-26k -7]}")"
  echo "- -9 -T1 vs libdeflate-26k -12: time $(ratio "${total_time[devade-pack -9 -T1]}" "${total_time[libdeflate-26k -12]}"), size $(ratio "${total_size[devade-pack -9 -T1]}" "${total_size[libdeflate-26k -12]}")"
fi
echo

if [ "${BENCH_WINDOW:-1}" = 1 ]; then
  echo "## The window's cost: our encoder with matches 26 KiB back (the format) and 32 KiB back (DEFLATE's window)"
  echo
  echo '```'
  "$build/bench/devade_bench_window" 6 9
  echo '```'
  echo
fi

# peak NAME CMD...: max RSS of one run, in KiB.
peak() {
  shift
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  cat "$work/rss"
}

echo "## Peak memory (max RSS, KiB)"
echo
echo "| input | devade-pack -6 -T1 | devade-pack -6 (all cores) | pigz -6 | libdeflate-gzip -6 |"
echo "|---|---:|---:|---:|---:|"
cat "${files[@]}" > "$work/corpus.all"
printf '| the corpus (%d bytes; devade-pack: the directory in one run) | %s | %s | %s | %s |\n' "$total_in" \
  "$(peak x "$pack" -q -f -6 -T1 -o "$work/setup" "$corpus")" \
  "$(peak x "$pack" -q -f -6 -o "$work/setup" "$corpus")" \
  "$(peak x sh -c "pigz -6 -c '$work/corpus.all' > '$work/out.gz'")" \
  "$(peak x sh -c "libdeflate-gzip -6 -c '$work/corpus.all' > '$work/out.gz'")"
if [ "${BENCH_BIG:-0}" = 1 ]; then
  big_bytes=${BENCH_BIG_BYTES:-2000000000}
  big="$work/big.bin"
  if [ "$(stat -c %s "$big" 2>/dev/null || echo 0)" != "$big_bytes" ]; then
    copies=$(( big_bytes / total_in + 1 ))
    for _ in $(seq "$copies"); do cat "$work/corpus.all"; done | head -c "$big_bytes" > "$big" || true
  fi
  seconds() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e9 }'; }
  t0=$(now); m1=$(peak x "$pack" -q -f -6 -T1 -o "$work/setup" "$big"); t1=$(( $(now) - t0 ))
  t0=$(now); ma=$(peak x "$pack" -q -f -6 -o "$work/setup" "$big"); ta=$(( $(now) - t0 ))
  t0=$(now); mp=$(peak x sh -c "pigz -6 -c '$big' > '$work/out.gz'"); tp=$(( $(now) - t0 ))
  t0=$(now); ml=$(peak x sh -c "libdeflate-gzip -6 -c '$big' > '$work/out.gz'"); tl=$(( $(now) - t0 ))
  printf '| %d bytes (time of the run) | %s (%s s) | %s (%s s) | %s (%s s) | %s (%s s) |\n' "$big_bytes" \
    "$m1" "$(seconds $t1)" "$ma" "$(seconds $ta)" "$mp" "$(seconds $tp)" "$ml" "$(seconds $tl)"
  rm -f "$work/out.gz" "$work/setup"
fi
