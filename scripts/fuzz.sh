#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer), writes their seed corpus with our writer, and
# runs each target for FUZZ_SECONDS seconds (default 60), the targets side by
# side.  Fails when any target reports a finding: a crash, a sanitizer
# report, a leak, a timeout, or a broken check of the harness.  Findings are
# kept in BUILD/fuzz-findings/TARGET/, the grown corpus in
# BUILD/fuzz-corpus/TARGET/ for the next run.
#
#   scripts/fuzz.sh                      the bounded run that scripts/test.sh makes
#   FUZZ_SECONDS=1800 scripts/fuzz.sh    a long run, half an hour per target
#
# FUZZ_BUILD_DIR (default build-fuzz), FUZZ_TARGETS (default all four targets) and
# FUZZ_FLAGS (more libFuzzer flags, for example -jobs=1) change the run.
# A finding is replayed by giving its file to the target:
#   build-fuzz/fuzz/whole_run_fuzzer build-fuzz/fuzz-findings/whole_run_fuzzer/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
targets="${FUZZ_TARGETS:-header_reader_fuzzer whole_run_fuzzer decoder_fuzzer unpack_fuzzer}"
read -r -a extra <<<"${FUZZ_FLAGS:-}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDEVADE_FUZZ=ON -DDEVADE_TESTS=OFF -DDEVADE_WERROR=ON >/dev/null
# shellcheck disable=SC2086  # the target list is split on purpose
cmake --build "$build" -j"$(nproc)" --target make_fuzz_seeds $targets
build="$(cd "$build" && pwd)"
dict="$PWD/fuzz/zuk.dict"

seeds="$build/fuzz-seeds"
rm -rf "$seeds" "$seeds-decoder"
mkdir -p "$seeds"
"$build/fuzz/make_fuzz_seeds" "$seeds"
# The decoder target takes bare compressed streams, not whole archives.
mkdir -p "$seeds-decoder"
"$build/fuzz/make_fuzz_seeds" "$seeds-decoder" --decoder

pids=()
for t in $targets; do
  work="$build/fuzz-work/$t"
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-findings/$t" "$work"
  target_seeds="$seeds"
  [ "$t" = decoder_fuzzer ] && target_seeds="$seeds-decoder"
  echo "fuzz: $t for ${seconds}s"
  # Each target runs in its own directory, where libFuzzer's job logs go.
  (cd "$work" && exec "$build/fuzz/$t" -max_total_time="$seconds" -max_len=16384 -timeout=30 \
     -rss_limit_mb=2048 -dict="$dict" -print_final_stats=1 \
     -artifact_prefix="$build/fuzz-findings/$t/" "${extra[@]}" \
     "$build/fuzz-corpus/$t" "$target_seeds" >"$work/output.log" 2>&1) &
  pids+=($!)
done

status=0
i=0
for t in $targets; do
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: no finding ($(grep -h -o 'stat::number_of_executed_units: [0-9]*' "$build/fuzz-work/$t/"*.log | tail -1))"
  else
    status=1
    echo "fuzz: $t: FINDING, kept in $build/fuzz-findings/$t/"
    tail -n 60 "$build/fuzz-work/$t/"*.log
  fi
  i=$((i + 1))
done
exit "$status"
