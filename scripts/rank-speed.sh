#!/usr/bin/env bash
# Two ranks against one: bakes the 30,500-triangle generated level
# (Levelgen --rooms 20) with indirect light (scripts/bench_additions.scr and
# scripts/bench_indirect.scr appended) as 1 rank of 1 thread (a plain
# start) and as `mpirun -np 2` ranks of 1 thread each, RUNS times each in
# turn, checks that both bake the same bytes, and prints the best wall time
# of each and their ratio. Run it on a quiet machine with two or more
# processors: other work on the machine skews the ratio.
#
#   scripts/rank-speed.sh
#
# Then, for the best two-rank bake's conditions, one more two-rank bake
# with BAKELUX_RANK_TIMES prints each rank's busy, waiting and exchange
# seconds (scripts/rank-bench.sh explains the phases).
#
# Environment (all optional): RANK_SPEED_BUILD (build folder, default
# build-bench; configured as a Release build if new), RANK_SPEED_ROOMS
# (default 20), RUNS (default 3), JOBS (build jobs, default 2),
# RANK_SPEED_MPIRUN (more mpirun arguments, e.g. "--bind-to none" on a
# machine that other work shares: a rank bound to a busy core falls behind).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
BUILD="${RANK_SPEED_BUILD:-build-bench}"
ROOMS="${RANK_SPEED_ROOMS:-20}"
MPIRUN_ARGS="${RANK_SPEED_MPIRUN:-}"
RUNS="${RUNS:-3}"
JOBS="${JOBS:-2}"
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac
say() { echo "rank-speed: $*" >&2; }
command -v mpirun >/dev/null 2>&1 || { say "no mpirun: install Open MPI (scripts/install-deps.sh)"; exit 1; }
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLMC_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target Levelgen Meshport Bakelux >/dev/null
BIN="$(cd "$BUILD" && pwd)"
dir="$BIN/rank-speed"
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
"$BIN/tools/Levelgen" . lvl --rooms "$ROOMS" >/dev/null
"$BIN/meshport/Meshport" lvl -scr >/dev/null
{ cat "$root/scripts/bench_additions.scr" "$root/scripts/bench_indirect.scr"; echo "LIGHTMAP.THREADS = 1"; } >>lvl.scr
cp lvl.1.briq two.1.briq && cp lvl.scr two.scr

seconds() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
best1="" best2=""
for run in $(seq "$RUNS"); do
    start="$(seconds)"; "$BIN/bakelux/Bakelux" lvl >one.out; end="$(seconds)"
    t1="$(minus "$end" "$start")"
    start="$(seconds)"; mpirun -np 2 $MPIRUN_ARGS "$BIN/bakelux/Bakelux" two >two.out; end="$(seconds)"
    t2="$(minus "$end" "$start")"
    grep -q '^\* Baking on 2 ranks\.$' two.out || { say "Bakelux in $BUILD was built without MPI"; exit 1; }
    cmp -s lvl.lmdb two.lmdb && cmp -s lvl.2.briq two.2.briq || { say "the two bakes differ"; exit 1; }
    say "run $run: 1 rank $t1 s, 2 ranks $t2 s"
    if [ -z "$best1" ] || less "$t1" "$best1"; then best1="$t1"; fi
    if [ -z "$best2" ] || less "$t2" "$best2"; then best2="$t2"; fi
done
echo "Levelgen --rooms $ROOMS with indirect light, best of $RUNS, load average $(cut -d' ' -f1-3 /proc/loadavg):"
printf '  1 rank x 1 thread   %8.2f s\n  2 ranks x 1 thread  %8.2f s\n  speed-up            %8.2fx\n' \
    "$best1" "$best2" "$(awk -v a="$best1" -v b="$best2" 'BEGIN { print a / b }')"
mpirun -np 2 $MPIRUN_ARGS -x BAKELUX_RANK_TIMES="$dir/times.txt" "$BIN/bakelux/Bakelux" two >/dev/null
echo "One more two-rank bake, per rank: busy (shared work), waiting for the other, exchanging, repeated work (wall s):"
awk -F'\t' '{ for (r = 0; r < (NF - 3) / 2; r++) { t[r, $2] += $(4 + 2 * r); n = (NF - 3) / 2 } }
    END { for (r = 0; r < n; r++) printf "  rank %d  busy %8.2f  waiting %7.2f  exchanging %6.2f  repeated %6.2f  rank 0 alone %6.2f\n",
          r, t[r, "P"], t[r, "W"], t[r, "X"], t[r, "R"], t[r, "0"] }' "$dir/times.txt"
