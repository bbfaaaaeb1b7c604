#!/usr/bin/env bash
# Holds a static module to its size budget: the module's own part (its code,
# the C library, libgcc) and what the cryptography libraries add, each to its
# own figure.  The figures and the libraries are in MODULE.budget, which the
# build writes beside the module from cmake/StaticStub.cmake; the
# libraries' part is the sum of their input sections that hold bytes of the
# file (not .bss), read from the link map MODULE.map, and the module's own
# part the rest of the stripped file.
#
#   scripts/stub-size.sh MODULE
set -euo pipefail
stub=$1
info="$stub.budget"
map="$stub.map"
fail() { echo "stub-size: $*" >&2; exit 1; }
[ -f "$info" ] || fail "no $info beside the module (built by an older build?)"

value() { sed -n "s/^$1=//p" "$info"; }
libc=$(value libc)
budget=$(value budget)
crypto_budget=$(value crypto_budget)
crypto_libs=$(value crypto_libs)
size=$(stat -c %s "$stub")

crypto=0
if [ -n "$crypto_libs" ]; then
  [ -f "$map" ] || fail "no link map $map"
  # Input sections, after the list of discarded ones: " .name ADDR SIZE FILE",
  # or the name alone on its line when it is long and the rest on the next.
  crypto=$(awk -v libs="$crypto_libs" '
    BEGIN { n = split(libs, lib, " ") }
    /^Linker script and memory map/ { on = 1; next }
    !on { next }
    /^ [.A-Za-z_][^ ]*$/ { section = $1; next }
    /^ [.A-Za-z_][^ ]* +0x[0-9a-f]+ +0x[0-9a-f]+ / { section = $1; size = $3; file = $4; count(); next }
    /^ +0x[0-9a-f]+ +0x[0-9a-f]+ +[^ ]/ && section != "" { size = $2; file = $3; count(); next }
    { section = "" }
    function count(   i) {
      if (section ~ /^\.(bss|tbss)/ || section == "COMMON" || section ~ /^\.(debug|comment)/) { section = ""; return }
      for (i = 1; i <= n; i++) if (index(file, lib[i] "(") == 1) { total += hex(size); break }
      section = ""
    }
    function hex(text,   i, v) {
      v = 0
      for (i = 3; i <= length(text); i++) v = v * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return v
    }
    END { printf "%d\n", total }' "$map")
fi
own=$((size - crypto))

echo "stub-size: $stub ($libc): $size bytes; its own part $own of $budget${crypto_libs:+, the cryptography libraries $crypto of $crypto_budget}"
[ "$own" -le "$budget" ] || fail "$stub: its own part is $own bytes, over its budget of $budget (cmake/StaticStub.cmake)"
[ "$crypto" -le "$crypto_budget" ] || fail "$stub: the cryptography libraries add $crypto bytes, over their budget of $crypto_budget (cmake/StaticStub.cmake)"
