#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its file list, and, when run as
# root with apt-get at hand, installs it, runs the programs and removes it
# again.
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
./usr/share/man/man1/devade-pack.1
./usr/share/man/man1/devade-unpack.1
./usr/share/man/man1/devade.1"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "package-check: unexpected file list in $deb:" >&2
  echo "$actual" >&2
  exit 1
fi
echo "package-check: $deb holds the expected files"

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
  man -l /usr/share/man/man1/devade.1 >/dev/null 2>&1 || command -v man >/dev/null || true
  # The installed tool finds the installed module as its stub.
  work=$(mktemp -d)
  echo "hello" > "$work/HELLO.TXT"
  (cd "$work" && /usr/bin/devade-pack -o setup HELLO.TXT >/dev/null && ./setup -t | grep -q "OK")
  (cd "$work" && /usr/bin/devade-unpack -t setup | grep -q "all OK")
  rm -rf "$work"
  apt-get remove -y -qq devade >/dev/null
  trap - EXIT
  for f in /usr/bin/devade /usr/bin/devade-pack /usr/bin/devade-unpack /usr/share/man/man1/devade.1; do
    [ ! -e "$f" ] || { echo "package-check: $f left after removal" >&2; exit 1; }
  done
  echo "package-check: installed, ran and removed cleanly"
fi
