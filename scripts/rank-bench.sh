#!/usr/bin/env bash
# Bakelux on several ranks, phase by phase (run by `make bench` after the
# tool chain's benchmark, or alone): where each rank's time goes, how much
# light goes over the wire, and from those a model of the speed-up on a
# cluster. It is a measurement, not a test: it never fails on a figure (it
# does fail when a rank count bakes other bytes than one process).
#
#   scripts/rank-bench.sh
#
# For each level in RANK_BENCH_ROOMS (Levelgen --rooms N; `Meshport -scr`,
# then scripts/bench_additions.scr, scripts/bench_indirect.scr and
# LIGHTMAP.THREADS = RANK_BENCH_THREADS appended to its script) it bakes
# the level plainly (1 rank) and with `mpirun --oversubscribe -np N` for
# each N in RANK_BENCH_RANKS, with BAKELUX_RANK_TIMES set: every rank
# times its phases (wall clock and processor time) and rank 0 writes them
# down (never on the console). Each bake's lmdb, 2.briq and console text
# (less the line naming the ranks) are checked against the plain bake's.
#
# The phases, by kind:
#   R  repeated: work every rank does whole (loading the level and the
#      script, textures, octree and planning; the lighting context; sharing
#      the jobs; the seamless filter's neighbours; readying the bounces;
#      adding each bounce pass's sums)
#   P  parallel: each rank its share (direct light, each bounce pass, the
#      ambient colour after them, the light grid's rows)
#   W  waiting for the slowest rank before an exchange (the imbalance)
#   X  the exchange itself (an all-gather, or a gather to rank 0), with the
#      whole level's volume that crosses (each rank sends its part)
#   0  rank 0 alone: writing the database, the light grid and the mesh
#
# Per bake it prints every phase (slowest rank's wall seconds, the ranks'
# processor seconds, megabytes), then per rank its busy (P) and idle (W)
# seconds, and the totals by kind. On a machine shared with other work
# the wall seconds are noisy; the processor seconds measure the work.
#
# The model (RANK_BENCH_MODEL_ROOMS, the level it is made for, must be
# among the levels; its two-rank bake gives the figures): with S the
# repeated and rank-0 processor seconds of one rank, P the processor
# seconds of the parallel phases summed over the ranks, V the bytes of
# every exchange, f the imbalance (slowest rank's busy over the mean), a
# network of B bytes a second and L seconds of latency per exchange step:
#   T(1) = S + P
#   T(N) = S + f P / N + sum over exchanges of (ceil(log2 N) L + V (N - 1) / N / B)
#   speed-up T(1) / T(N), efficiency speed-up / N, for N in RANK_BENCH_MODEL_RANKS.
# The repeated serial share it rests on is S / T(1).
#
# Output: the report on stdout and in OUT/ranks.txt, the phases of every
# bake in OUT/ranks.csv.
#
# Environment (all optional):
#   RANK_BENCH_BUILD        build folder (default build-bench)
#   RANK_BENCH_OUT          results folder (default bench/results)
#   RANK_BENCH_WORK         scratch folder (default $RANK_BENCH_BUILD/rank-levels)
#   RANK_BENCH_ROOMS        levels (default "20 80")
#   RANK_BENCH_RANKS        rank counts besides the plain bake, per level:
#                           "ROOMS:N,N,..." words, or one list for every
#                           level (default "20:2,4,8 80:2")
#   RANK_BENCH_THREADS      LIGHTMAP.THREADS of each rank (default 1)
#   RANK_BENCH_MODEL_ROOMS  the modelled level (default 80)
#   RANK_BENCH_MODEL_RANKS  rank counts modelled (default "2 4 8 16 32 64")
#   RANK_BENCH_BANDWIDTH    B, bytes a second (default 1.25e9: 10 Gb/s Ethernet)
#   RANK_BENCH_LATENCY      L, seconds (default 5e-5)
#   JOBS                    build jobs (default 2)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
BUILD="${RANK_BENCH_BUILD:-build-bench}"
OUT="${RANK_BENCH_OUT:-bench/results}"
WORK="${RANK_BENCH_WORK:-$BUILD/rank-levels}"
ROOMS="${RANK_BENCH_ROOMS:-20 80}"
RANKS="${RANK_BENCH_RANKS:-20:2,4,8 80:2}"
THREADS="${RANK_BENCH_THREADS:-1}"
MODEL_ROOMS="${RANK_BENCH_MODEL_ROOMS:-80}"
MODEL_RANKS="${RANK_BENCH_MODEL_RANKS:-2 4 8 16 32 64}"
BANDWIDTH="${RANK_BENCH_BANDWIDTH:-1.25e9}"
LATENCY="${RANK_BENCH_LATENCY:-5e-5}"
JOBS="${JOBS:-2}"
case "${1:-}" in -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;; esac

say() { echo "rank-bench: $*" >&2; }
command -v mpirun >/dev/null 2>&1 || { say "no mpirun: install Open MPI (scripts/install-deps.sh)"; exit 1; }
# Open MPI refuses root unless told.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1

say "building in $BUILD"
# A folder already configured (a Release build) is used as it is.
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLMC_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target Levelgen Meshport Bakelux >/dev/null
BIN="$(cd "$BUILD" && pwd)"
mkdir -p "$WORK" "$OUT"
WORK="$(cd "$WORK" && pwd)"
OUT="$(cd "$OUT" && pwd)"
CSV="$OUT/ranks.csv"
echo "rooms,ranks,phase,kind,bytes,rank,wall_s,cpu_s" >"$CSV"

ranks_of() {  # ranks_of <rooms>: the rank counts of that level
    local word
    for word in $RANKS; do
        case "$word" in
            *:*) [ "${word%%:*}" = "$1" ] && echo "${word#*:}" | tr ',' ' ' ;;
            *) echo "$RANKS" | tr ',' ' '; return ;;
        esac
    done
}

# The report of one bake's phase file.
report_bake() {  # report_bake <rooms> <ranks> <file>
    awk -F'\t' -v rooms="$1" -v n="$2" -v csv="$CSV" '
    {
        name[NR] = $1; kind[NR] = $2; bytes[NR] = $3; ranks = (NF - 3) / 2
        slow = 0; cmin = -1; cmax = 0
        for (r = 0; r < ranks; r++) {
            w = $(4 + 2 * r); c = $(5 + 2 * r)
            if (w > slow) slow = w
            if (cmin < 0 || c < cmin) cmin = c
            if (c > cmax) cmax = c
            wall[r, $2] += w; cpu[r, $2] += c
            printf "%s,%s,%s,%s,%s,%d,%s,%s\n", rooms, n, $1, $2, $3, r, w, c >> csv
        }
        printf "  %-24s %s %9.3f s  cpu %8.3f ... %8.3f s  %9s\n", $1, $2, slow, cmin, cmax,
               ($3 > 0 ? sprintf("%.1f MB", $3 / 1e6) : "")
        total_bytes += $3
    }
    END {
        printf "  per rank:   busy (P) wall / cpu   idle (W) wall   repeated+rank 0 (R, 0) cpu   exchange (X) wall\n"
        for (r = 0; r < ranks; r++) {
            printf "    rank %-3d %8.2f / %8.2f s   %8.2f s        %8.3f s                  %8.3f s\n", r,
                   wall[r, "P"], cpu[r, "P"], wall[r, "W"], cpu[r, "R"] + cpu[r, "0"], wall[r, "X"]
            busy += cpu[r, "P"]; if (cpu[r, "P"] > most) most = cpu[r, "P"]
        }
        if (ranks > 1 && busy > 0) printf "  imbalance (slowest rank busy cpu / mean): %.3f\n", most / (busy / ranks)
        printf "  exchanged per bake: %.1f MB\n", total_bytes / 1e6
    }' "$3"
}

# The model of the speed-up from one bake's phase file.
model() {  # model <file>
    awk -F'\t' -v bw="$BANDWIDTH" -v lat="$LATENCY" -v list="$MODEL_RANKS" '
    {
        ranks = (NF - 3) / 2
        for (r = 0; r < ranks; r++) {
            c = $(5 + 2 * r)
            if ($2 == "R" || $2 == "0") rep[r] += c
            if ($2 == "P") { par += c; busy[r] += c }
        }
        if ($2 == "X") { volume[++exchanges] = $3; total += $3 }
    }
    END {
        for (r = 0; r < ranks; r++) { if (rep[r] > s) s = rep[r]; if (busy[r] > most) most = busy[r] }
        f = ranks > 1 ? most / (par / ranks) : 1
        t1 = s + par
        printf "  S (repeated, slowest rank) %.2f s, P (parallel, all ranks) %.2f s, T(1) %.2f s: serial share %.2f %%\n",
               s, par, t1, 100 * s / t1
        printf "  imbalance f %.3f; %d exchanges per bake, %.1f MB; network %.2g B/s, %.2g s latency\n",
               f, exchanges, total / 1e6, bw, lat
        n = split(list, want, " ")
        printf "  %6s %10s %10s %9s %10s\n", "ranks", "time s", "exchange s", "speed-up", "efficiency"
        for (i = 1; i <= n; i++) {
            N = want[i]; x = 0
            for (e = 1; e <= exchanges; e++) x += (int(log(N) / log(2) + 0.999999)) * lat + volume[e] * (N - 1) / N / bw
            t = s + f * par / N + x
            printf "  %6d %10.2f %10.3f %9.2f %10.3f\n", N, t, x, t1 / t, t1 / t / N
        }
    }' "$1"
}

same_bake() {  # same_bake <dir> <name>: files and console as the plain bake's
    local f
    for f in lmdb 2.briq; do cmp -s "$1/lvl.$f" "$1/$2.$f" || return 1; done
    [ ! -f "$1/lvl.lm.log" ] || cmp -s "$1/lvl.lm.log" "$1/$2.lm.log" || return 1
    cmp -s <(sed "s/$2/lvl/g" "$1/$2.out" | grep -v '^\* Baking on [0-9]* ranks\.$') "$1/lvl.out"
}

{
    echo "Bakelux on several ranks, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "Machine: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg); LIGHTMAP.THREADS = $THREADS per rank"
    echo "Levels: Levelgen --rooms N, bench_additions.scr and bench_indirect.scr (sky, occlusion, 2 bounces)"
} | tee "$OUT/ranks.txt"
model_file=""
for rooms in $ROOMS; do
    dir="$WORK/rooms-$rooms"
    rm -rf "$dir" && mkdir -p "$dir"
    cd "$dir"
    "$BIN/tools/Levelgen" . lvl --rooms "$rooms" >/dev/null
    "$BIN/meshport/Meshport" lvl -scr >meshport.out
    tris="$(awk '/faces found/ { for (i = 1; i <= NF; i++) if ($i == "faces") print $(i - 1) }' meshport.out | tail -n 1)"
    { cat "$root/scripts/bench_additions.scr" "$root/scripts/bench_indirect.scr"; echo "LIGHTMAP.THREADS = $THREADS"; } >>lvl.scr
    say "rooms $rooms ($tris triangles): 1 rank"
    BAKELUX_RANK_TIMES="$dir/times-1.txt" "$BIN/bakelux/Bakelux" lvl >lvl.out
    for n in $(ranks_of "$rooms"); do
        name="r$n"
        cp lvl.1.briq "$name.1.briq" && cp lvl.scr "$name.scr"
        say "rooms $rooms: mpirun --oversubscribe -np $n"
        mpirun --oversubscribe -np "$n" -x BAKELUX_RANK_TIMES="$dir/times-$n.txt" "$BIN/bakelux/Bakelux" "$name" >"$name.out"
        grep -q "^\* Baking on $n ranks\.$" "$name.out" || { say "Bakelux in $BUILD was built without MPI"; exit 1; }
        same_bake "$dir" "$name" || { say "$n ranks baked other bytes than one process"; exit 1; }
    done
    cd "$root"
    for n in 1 $(ranks_of "$rooms"); do
        { echo; echo "$tris triangles (--rooms $rooms), $n rank(s)$([ "$n" -gt 1 ] && echo ", same bytes as 1 rank"):"
          report_bake "$rooms" "$n" "$dir/times-$n.txt"; } | tee -a "$OUT/ranks.txt"
    done
    if [ "$rooms" = "$MODEL_ROOMS" ]; then
        model_file="$dir/times-1.txt"
        for n in $(ranks_of "$rooms"); do model_file="$dir/times-$n.txt"; break; done
        model_tris="$tris"
    fi
done
if [ -n "$model_file" ]; then
    { echo; echo "Model for the $model_tris-triangle level (from $(basename "$model_file" .txt | sed 's/times-//') rank(s), processor seconds):"
      model "$model_file"; } | tee -a "$OUT/ranks.txt"
fi
say "results in $OUT (ranks.txt, ranks.csv)"
