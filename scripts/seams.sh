#!/bin/sh
# Seams as a renderer shows them, on the sample level and generated 1-,
# 5- and 20-room levels: bakes each with its own script (Meshport -scr)
# plus one set of settings at a time, packs it, and counts the shared
# edges between coplanar triangles whose two sides, read bilinearly from
# the pages, jump by 4/255 or more (tools/Edgejumps), first over every
# point of an edge, then ("visible") over the points where neither side
# lies under something standing on it (the foot of a stair's riser, a
# post). The 3 x 3 filter is on.
#
# Usage: scripts/seams.sh [BUILD [LEVEL...]]   (a configured build folder,
# default build; levels among sample rooms1 rooms5 rooms20, default all)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
cmake --build "$BUILD" -j 2 --target Levelgen Meshport Bakelux Pagefold Edgejumps >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

measure() { # level, label, settings
    cp "$1.scr" "$1.base.scr"
    printf '%b' "$3" >>"$1.scr"
    "$BUILD/bakelux/Bakelux" "$1" >/dev/null
    "$BUILD/pagefold/Pagefold" "$1" >/dev/null
    printf '%-8s %-22s ' "$1" "$2"
    "$BUILD/tools/Edgejumps" "$1"
    printf '%-8s %-22s ' "" "  visible"
    "$BUILD/tools/Edgejumps" "$1" visible
    mv "$1.base.scr" "$1.scr"
}

shift $(( $# > 0 ? 1 : 0 ))
LEVELS=${*:-sample rooms1 rooms5 rooms20}
for level in $LEVELS; do
    case $level in
        sample) "$BUILD/tools/Levelgen" . sample >/dev/null ;;
        rooms*) "$BUILD/tools/Levelgen" . "$level" --rooms "${level#rooms}" >/dev/null ;;
        *) echo "unknown level $level" >&2; exit 1 ;;
    esac
    "$BUILD/meshport/Meshport" "$level" -scr >/dev/null
    measure "$level" "defaults" ""
    measure "$level" "SEAMLESS" "LIGHTMAP.SEAMLESS = TRUE\n"
    measure "$level" "LEAK_GUARD" "LIGHTMAP.LEAK_GUARD = TRUE\n"
    measure "$level" "LEAK_GUARD + SEAMLESS" "LIGHTMAP.LEAK_GUARD = TRUE\nLIGHTMAP.SEAMLESS = TRUE\n"
    measure "$level" "all clean settings" \
        "LIGHTMAP.LEAK_GUARD = TRUE\nLIGHTMAP.SEAMLESS = TRUE\nLIGHTMAP.SMOOTHING_ANGLE = 60\nLIGHTMAP.SAMPLES = 2\n"
done
