#!/bin/sh
# Compares the globals of the built module (LIBRARY, the static library of
# its code) with the list in the fuzz harness (HARNESS, fuzz/harness.cpp),
# which must reset each of them between whole runs or say why a run sets it
# anew: a global added to the module and not to that list fails here.
#
#   fuzz/check_module_globals.sh build/libdevade_core.a fuzz/harness.cpp
set -eu
library=$1
harness=$2
built=$(mktemp)
listed=$(mktemp)
trap 'rm -f "$built" "$listed"' EXIT
# Objects in .data and .bss (and their small and weak kinds), demangled,
# without the type information, virtual tables and unwinding references
# the compiler makes.  A weak object may also be a constant (clang makes an
# inline constexpr table one), so the section decides: nothing in .rodata.
nm -C --defined-only --format=sysv "$library" |
  awk -F'|' 'NF >= 7 {
    name = $1; class = $3; section = $7
    gsub(/^ +| +$/, "", name); gsub(/ /, "", class); gsub(/ /, "", section)
    if (class ~ /^[BbDdGgSsVv]$/ && section !~ /^\.rodata/) print name
  }' |
  grep -v -e '^typeinfo ' -e '^vtable for ' -e '^guard variable for ' -e '^DW\.ref\.' | sort -u >"$built"
sed -n '/^\/\/ module globals:$/,/^\/\/ end of module globals$/p' "$harness" |
  sed -e '1d' -e '$d' -e 's|^//   ||' | sort -u >"$listed"
if ! cmp -s "$built" "$listed"; then
  echo "The module's globals and the fuzz harness's list differ (< built, > listed):"
  diff "$built" "$listed" || true
  exit 1
fi
