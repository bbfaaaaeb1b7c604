#!/bin/sh
# Fails when an include points up: every C++ file of the project lives in a
# room (its top directory), and may include headers of its own room and of
# the rooms its line below names, nothing else.  A room missing from the
# table fails too, so that a new one is placed before it is used.  The build
# holds the rooms to the same table (each room's library gives one include
# root, its own: cmake/Rooms.cmake); this check reads the sources, so it also
# sees includes through "..", rooms the build doesn't know yet, and the
# decoder core's headers, which decode/ passes on to the rooms above it.
#
#   scripts/check-layers.sh [SOURCE_DIR]
#
# The module, bottom up: format, platform, the run's state, the archive, the
# data path, the commands, the driver.  The tools stand beside it on format.
#
# The format core's public headers are "zuk/format.h" and "zuk/format/..."
# (format/include); its decoder core's, "format/internal/...", are for the
# format itself and the module's data path (decode) alone, besides the tests,
# benchmarks and fuzz targets.  An example program uses the public headers
# only.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

allowed() {
  case $1 in
    format)   echo "" ;;
    platform) echo "format" ;;
    state)    echo "format platform" ;;
    archive)  echo "format platform state" ;;
    decode)   echo "format platform state archive" ;;
    commands) echo "format platform state archive decode" ;;
    driver)   echo "format platform state archive decode commands" ;;
    writer)   echo "format" ;;
    cli)      echo "format" ;;
    pack)     echo "format writer cli" ;;
    unpack)   echo "format cli" ;;
    examples) echo "format" ;;
    cmake)    echo "" ;;      # the prelude of the musl build
    tests | bench | fuzz) echo "*" ;;
    *) return 1 ;;
  esac
}

# The rooms besides format that may include format/internal/.
internal_allowed="decode"

list=$(mktemp)
trap 'rm -f "$list"' EXIT
status=0
report() {
  echo "$1"
  status=1
}

# The project's files: in a git checkout those git tracks and the new ones it
# does not ignore (so build and benchmark trees are left out); elsewhere
# every file but those of build trees (they hold CMake's own sources).
if git -C . rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  sources=$(git -C . ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.inc' | sort)
else
  sources=$(find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' ';' \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print | sed 's|^\./||' | sort)
fi

for file in $sources; do
  room=${file%%/*}
  if [ "$room" = "$file" ]; then
    report "$file: lies in no room"
    continue
  fi
  if ! may=$(allowed "$room"); then
    report "$file: room $room is not in the table of scripts/check-layers.sh"
    continue
  fi
  [ "$may" = "*" ] && continue
  # Includes of the project's headers name their room first: "room/...".  A
  # path that climbs with ".." would hide the room it reaches.
  grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' "$file" |
    sed -E 's|^([0-9]+):.*|\1|' | while read -r line; do
      echo "$file:$line: includes through \"..\"; name the room instead"
    done >"$list"
  if [ -s "$list" ]; then
    cat "$list"
    status=1
  fi
  grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][A-Za-z_]+/' "$file" |
    sed -E 's|^([0-9]+):[^"<]*["<]([A-Za-z_]+)/([^">]*).*|\1 \2 \2/\3|' >"$list" || true
  while read -r line target header; do
    case $header in
      zuk/format.h | zuk/format/*) target=format ;;
      format/internal/*)
        case " $internal_allowed " in
          *" $room "*) ;;
          *) [ "$room" = format ] || report "$file:$line: includes $header; the decoder core's headers are for format and ${internal_allowed} alone" ;;
        esac
        ;;
      format/*)
        [ "$room" = format ] ||
          report "$file:$line: includes $header; the format's public headers are zuk/format.h and zuk/format/..."
        continue
        ;;
    esac
    allowed "$target" >/dev/null || continue  # a system header, <sys/stat.h>
    [ "$target" = "$room" ] && continue
    case " $may " in *" $target "*) continue ;; esac
    report "$file:$line: includes $header; $room may include ${may:-nothing outside itself}"
  done <"$list"
done

exit $status
