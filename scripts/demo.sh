#!/bin/sh
# The main job on the sample level: builds everything in Release, writes the
# sample level (a 3DS scene and its TGA textures) into out/, then runs the
# tool chain on it one program after the other, as a level designer would:
#
#   Meshport level -scr    3DS scene -> level.1.briq + level.scr
#   (scripts/demo_additions.scr appended to level.scr: the clean-lightmap
#   and indirect-light settings, which are off unless a script sets them;
#   then scripts/demo_hdr.scr: HDR light, the film curve and a light grid)
#   Bakelux level AH       lightmaps with alpha-tested, oversampled shadows
#   Pagefold level P       lightmap pages with mipmap-safe gutters + level.3.briq
#   Briqview level -gltf   level.preview.png + level.pages.png, and the
#                          walk-through: level.glb + level.html (+ three/)
#
# Ends by listing the files produced. Exits non-zero when any step fails.
set -e
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-out}
JOBS=${JOBS:-$(nproc)}

./scripts/install-deps.sh
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target Levelgen Meshport Bakelux Pagefold Briqview >/dev/null

BIN=$(cd "$BUILD" && pwd)
ADDITIONS=$(pwd)/scripts/demo_additions.scr
HDR_ADDITIONS=$(pwd)/scripts/demo_hdr.scr
rm -rf "$OUT"
mkdir -p "$OUT"
"$BIN/tools/Levelgen" "$OUT" level
cd "$OUT"

# Each program rewrites its progress line with carriage returns; the
# terminal shows the last state of each line.
run() {
    echo
    echo "\$ $*"
    "$@"
}
run "$BIN/meshport/Meshport" level -scr
echo
echo "\$ cat demo_additions.scr >> level.scr"
cat "$ADDITIONS" >>level.scr
echo "\$ cat demo_hdr.scr >> level.scr"
cat "$HDR_ADDITIONS" >>level.scr
run "$BIN/bakelux/Bakelux" level AH
run "$BIN/pagefold/Pagefold" level P
run "$BIN/briqview/Briqview" level -gltf

echo
echo "Files produced in $(pwd):"
for f in level.1.briq level.scr level.2.briq level.lmdb level.hdr.lmdb level.lightgrid level.lm.log level.3.briq LEVEL.LM*.TGA LEVEL.LM*.EXR \
         level.preview.png level.pages.png level.glb level.html; do
    [ -e "$f" ] || continue
    size=$(wc -c < "$f")
    case "$f" in
        *.TGA) dims=$(od -An -tu2 -j12 -N4 "$f" | awk '{print $1 "x" $2}')
               depth=$(od -An -tu1 -j16 -N1 "$f" | tr -d ' ')
               printf '  %-20s %9s bytes  page %s, %s bits\n' "$f" "$size" "$dims" "$depth" ;;
        *) printf '  %-20s %9s bytes\n' "$f" "$size" ;;
    esac
done
echo
echo "Preview of the lit level: $(pwd)/level.preview.png"
echo "Walk through it: (cd $(pwd) && python3 -m http.server 8000), then open http://localhost:8000/level.html"
