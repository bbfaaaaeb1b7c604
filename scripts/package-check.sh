#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its file list and its control
# fields, runs lintian on it, and, when run as root with apt-get at hand,
# installs it, runs the programs and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DDEVADE_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-pkg -j"$(nproc)"
rm -f build-pkg/devade_*.deb
(cd build-pkg && cpack -G DEB >/dev/null)
deb=$(ls build-pkg/devade_*.deb)

expected="./usr/bin/devade
./usr/bin/devade-pack
./usr/bin/devade-unpack
./usr/share/doc/devade/changelog.gz
./usr/share/doc/devade/copyright
./usr/share/lintian/overrides/devade
./usr/share/man/man1/devade-pack.1.gz
./usr/share/man/man1/devade-unpack.1.gz
./usr/share/man/man1/devade.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "package-check: unexpected file list in $deb:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "package-check: $deb holds the expected files"

# The control fields: the project's version, a maintainer and home page of
# the project's own.
version=$(sed -n 's/^project(devade VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || { echo "package-check: version $(field Version), not $version" >&2; exit 1; }
for f in Maintainer Homepage; do
  case "$(field $f)" in
    *localhost* | "") echo "package-check: $f is '$(field $f)'" >&2; exit 1 ;;
  esac
done
echo "package-check: version $version, maintainer $(field Maintainer), home page $(field Homepage)"

# lintian: no error, and no warning but the ones named in allowed_warnings,
# each with the reason it stays.  None stays today.  The module's static
# linking is an error to lintian (statically-linked-binary): the package
# overrides it, with its reason, in /usr/share/lintian/overrides/devade.
# Left at lintian's informational level: .comment sections, and devade-pack
# built without _FORTIFY_SOURCE and -z now (CMake's plain Release flags).
allowed_warnings=()
if command -v lintian >/dev/null; then
  report=$(lintian --fail-on none "$deb" 2>&1 | grep -v "running with root privileges is not recommended" || true)
  unexpected=$(printf '%s\n' "$report" | { grep -E '^[EW]: ' || true; } | while read -r line; do
    ok=0
    for w in "${allowed_warnings[@]}"; do [[ "$line" == "W: devade: $w"* ]] && ok=1; done
    [ "$ok" = 1 ] || printf '%s\n' "$line"
  done)
  if [ -n "$unexpected" ]; then
    echo "package-check: lintian finds:" >&2
    printf '%s\n' "$unexpected" >&2
    exit 1
  fi
  echo "package-check: lintian finds no error and no unexplained warning"
else
  echo "package-check: lintian is not installed; not run" >&2
fi

# cmake --install with DESTDIR puts the same files in the same places.
stage=$(mktemp -d)
DESTDIR="$stage" cmake --install build-pkg >/dev/null
staged=$(cd "$stage" && find . -type f | sort)
rm -rf "$stage"
if [ "$staged" != "$expected" ]; then
  echo "package-check: cmake --install with DESTDIR gave:" >&2
  echo "$staged" >&2
  exit 1
fi
echo "package-check: cmake --install with DESTDIR installs the same files"

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null && [ "${DEVADE_PACKAGE_INSTALL:-1}" = 1 ]; then
  if dpkg-query -W devade >/dev/null 2>&1; then
    echo "package-check: devade is installed already; not touching it"
    exit 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "./$deb" >/dev/null
  trap 'apt-get remove -y -qq devade >/dev/null 2>&1 || true' EXIT
  /usr/bin/devade-pack --version
  /usr/bin/devade -? | head -1
  # Stripped and, for the module, static: a self-extractor needs nothing here.
  file -L /usr/bin/devade /usr/bin/devade-pack /usr/bin/devade-unpack | grep -v "stripped$" && { echo "package-check: a program is not stripped" >&2; exit 1; }
  file -L /usr/bin/devade | grep -q "statically linked" || { echo "package-check: the installed module is not static" >&2; exit 1; }
  # The installed tool finds the installed module as its stub.
  work=$(mktemp -d)
  echo "hello" > "$work/HELLO.TXT"
  (cd "$work" && /usr/bin/devade-pack -o setup HELLO.TXT >/dev/null && ./setup -t | grep -q "OK")
  (cd "$work" && /usr/bin/devade-unpack -t setup | grep -q "all OK")
  rm -rf "$work"
  apt-get remove -y -qq devade >/dev/null
  trap - EXIT
  for f in /usr/bin/devade /usr/bin/devade-pack /usr/bin/devade-unpack /usr/share/man/man1/devade.1.gz; do
    [ ! -e "$f" ] || { echo "package-check: $f left after removal" >&2; exit 1; }
  done
  echo "package-check: installed, ran and removed cleanly"
fi
