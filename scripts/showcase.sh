#!/bin/sh
# The README's before/after pictures of the clean-lightmap settings: writes
# the showcase scenes (tools/Showcase), bakes each twice (its script as it
# is, then with one setting added), packs, and previews the lighting alone
# with Briqview into docs/:
#
#   docs/leaks-before.png,  docs/leaks-after.png    LIGHTMAP.LEAK_GUARD
#   docs/seams-before.png,  docs/seams-after.png    LIGHTMAP.SEAMLESS
#   docs/smooth-before.png, docs/smooth-after.png   LIGHTMAP.SMOOTHING_ANGLE = 60
#   docs/props-before.png,  docs/props-after.png    LIGHTMAP.LEAK_GUARD added to
#                                                   SEAMLESS and SMOOTHING_ANGLE
#
# Usage: scripts/showcase.sh [BUILD]   (a configured build folder; default build)
set -e
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
cmake --build "$BUILD" -j "$(nproc)" --target Showcase Bakelux Pagefold Briqview >/dev/null
DOCS=$(pwd)/docs
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/tools/Showcase" "$WORK"
cd "$WORK"

# scene, picture name, setting line, Briqview camera options
picture() {
    cp "$1.scr" "$1.base.scr"
    [ -n "$3" ] && printf '%s\n' "$3" >>"$1.scr"
    "$BUILD/bakelux/Bakelux" "$1" >/dev/null
    "$BUILD/pagefold/Pagefold" "$1" >/dev/null
    # shellcheck disable=SC2086
    "$BUILD/briqview/Briqview" "$1" -lighting -bilinear -size 480 300 $4 >/dev/null
    cp "$1.preview.png" "$DOCS/$2.png"
    mv "$1.base.scr" "$1.scr"
    echo "docs/$2.png"
}

LEAKS_CAMERA="-eye 100 420 -60 -target 100 0 110"
picture leaks leaks-before "" "$LEAKS_CAMERA"
picture leaks leaks-after "LIGHTMAP.LEAK_GUARD = TRUE" "$LEAKS_CAMERA"
SEAMS_CAMERA="-eye 95 150 10 -target 95 0 95"
picture seams seams-before "" "$SEAMS_CAMERA"
picture seams seams-after "LIGHTMAP.SEAMLESS = TRUE" "$SEAMS_CAMERA"
SMOOTH_CAMERA="-eye 60 170 -330 -target 60 50 0"
picture smooth smooth-before "" "$SMOOTH_CAMERA"
picture smooth smooth-after "LIGHTMAP.SMOOTHING_ANGLE = 60" "$SMOOTH_CAMERA"
PROPS_CAMERA="-eye 230 150 200 -target 90 20 90"
PROPS_SETTINGS="LIGHTMAP.SEAMLESS = TRUE
LIGHTMAP.SMOOTHING_ANGLE = 60"
picture props props-before "$PROPS_SETTINGS" "$PROPS_CAMERA"
picture props props-after "$PROPS_SETTINGS
LIGHTMAP.LEAK_GUARD = TRUE" "$PROPS_CAMERA"
