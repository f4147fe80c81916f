#!/usr/bin/env bash
# Runs the tool chain built in two build folders on the same levels and
# compares what they give: every file byte, the console bytes and the exit
# code of every run. For changes meant to keep the programs' results as
# they are (a refactoring, a faster path).
#
#   scripts/compare-chain.sh OLD_BUILD NEW_BUILD [ROOMS...]
#
# Levels: the sample level (Levelgen's default) and generated levels of the
# given room counts (default "1 5"), each with the benchmark's script
# additions (lumel size 8, three directional lights). On each: Meshport
# with and without -scr, Bakelux with no options and with AH, S, F and H,
# Pagefold with no options, B, L and R on the default bake, Briqview with
# its defaults and -lighting; then the error runs (no arguments, missing
# files, unknown options). Prints one line per difference and a summary;
# exit code 1 when anything differs.
#
# COMPARE_ADDITIONS: further script files appended to every level's script
# after the benchmark's (say, the clean-lightmap and indirect-light
# settings, or a LIGHTMAP.THREADS line).
set -u
SCRIPTS=$(cd "$(dirname "$0")" && pwd)
OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
shift 2
ROOMS=${*:-"1 5"}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
differences=0
runs=0

exe() { # build folder, program
    case $2 in
        Levelgen) echo "$1/tools/Levelgen" ;;
        *) echo "$1/$(echo "$2" | tr 'A-Z' 'a-z')/$2" ;;
    esac
}

additions() {
    cat "$SCRIPTS/bench_additions.scr"
    local extra
    for extra in ${COMPARE_ADDITIONS:-}; do cat "$extra"; done
}

# Runs one step in both copies of a level folder and compares console,
# exit code and every file of the folders afterwards.
step() { # level, label, program, args...
    local level=$1 label=$2 program=$3
    shift 3
    local side
    for side in old new; do
        local build=$OLD
        [ $side = new ] && build=$NEW
        (cd "$WORK/$side/$level" && "$(exe "$build" "$program")" "$@" >"$WORK/$side.out" 2>"$WORK/$side.err"
         echo $? >"$WORK/$side.rc")
    done
    runs=$((runs + 1))
    local what
    for what in out err rc; do
        if ! cmp -s "$WORK/old.$what" "$WORK/new.$what"; then
            echo "DIFF $level $label: $what"
            differences=$((differences + 1))
        fi
    done
    if ! diff -r -q "$WORK/old/$level" "$WORK/new/$level" >"$WORK/files.diff"; then
        sed "s/^/DIFF $level $label: /" "$WORK/files.diff"
        differences=$((differences + 1))
    fi
}

make_level() { # name, Levelgen arguments...
    local name=$1
    shift
    local side
    for side in old new; do
        mkdir -p "$WORK/$side/$name"
        "$(exe "$OLD" Levelgen)" "$WORK/$side/$name" lvl "$@" >/dev/null
    done
}

chain() { # level
    local level=$1 side
    step "$level" "Meshport" Meshport lvl
    step "$level" "Meshport -scr" Meshport lvl -scr
    for side in old new; do additions >>"$WORK/$side/$level/lvl.scr"; done
    local options
    for options in AH S F H ""; do
        step "$level" "Bakelux ${options:-default}" Bakelux lvl $options
    done
    for options in B L R ""; do
        step "$level" "Pagefold ${options:-default}" Pagefold lvl $options
    done
    step "$level" "Briqview default" Briqview lvl -size 320 180
    step "$level" "Briqview -lighting" Briqview lvl -size 320 180 -lighting
}

errors() {
    local level=errors side
    for side in old new; do mkdir -p "$WORK/$side/$level"; done
    local program
    for program in Meshport Bakelux Pagefold Briqview; do
        step $level "$program no arguments" $program
        step $level "$program missing files" $program nothing
    done
    step $level "Bakelux unknown option" Bakelux nothing XQ
    step $level "Pagefold unknown option" Pagefold nothing XQ
    step $level "Briqview unknown option" Briqview nothing -what
    step $level "Briqview bad value" Briqview nothing -fov 400
}

make_level sample
chain sample
for rooms in $ROOMS; do
    make_level "rooms$rooms" --rooms "$rooms"
    chain "rooms$rooms"
done
errors

echo "$runs runs compared, $differences differences"
[ $differences -eq 0 ]
