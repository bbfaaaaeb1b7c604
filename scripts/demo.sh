#!/usr/bin/env bash
# The demo: builds the project, packs the sample tree samples/demo/ into a
# self-extractor, then lets that self-extractor list, test and extract itself
# and compares what came out with the sample.
set -euo pipefail
cd "$(dirname "$0")/.."

# The demo needs no fuzzing, packaging or cross-building tools.
DEVADE_WITH_FUZZ="${DEVADE_WITH_FUZZ:-0}" DEVADE_WITH_PACKAGE="${DEVADE_WITH_PACKAGE:-0}" \
  DEVADE_WITH_CROSS="${DEVADE_WITH_CROSS:-0}" scripts/install-deps.sh

cmake -S . -B build
cmake --build build -j"$(nproc)"

demo=out/demo
rm -rf "$demo"
mkdir -p "$demo/extracted"

step() { printf '\n== %s\n' "$*"; }

step "Packing samples/demo/ into $demo/setup"
printf 'DEVADE demo: a small tree packed by devade-pack.\n' |
  build/devade-pack --comment-file=- -o "$demo/setup" samples/demo

step "Listing: $demo/setup -l"
"$demo/setup" -l

step "Testing: $demo/setup -t"
"$demo/setup" -t

step "Extracting: $demo/setup -x -y $demo/extracted/"
"$demo/setup" -x -y "$demo/extracted/"

step "Comparing $demo/extracted with samples/demo"
if diff -r samples/demo "$demo/extracted"; then
  echo "The extracted tree is the same as samples/demo."
else
  echo "The extracted tree differs from samples/demo." >&2
  exit 1
fi
