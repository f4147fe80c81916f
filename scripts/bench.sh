#!/usr/bin/env bash
# The tool chain's benchmark (`make bench`): bakes generated levels of four
# sizes and prints one table of how long each program takes, how much
# memory it needs and, for Bakelux, how many shadow rays and lumels it
# makes per second, then how each figure grows from one size to the next.
# It is a measurement, not a test: it never fails on a figure.
#
#   scripts/bench.sh [--micro]
#
# For each size (Levelgen --rooms 1, 5, 20, 80: about 1,500, 7,500, 30,500
# and 121,700 triangles, textures, alpha-tested fences, omni and spot
# lights) it runs, in the level's folder:
#   Meshport lvl -scr
#   (three directional lights, a lumel size of 8 and BENCH_SCRIPT_EXTRA are
#   appended to lvl.scr)
#   Bakelux lvl            then Pagefold lvl on its output
#   Bakelux lvl AH
# each timed as a whole process by bench/runstat (getrusage of the finished
# child: wall time, user + system CPU time, peak resident memory, to the
# microsecond). The ray and lumel counts come from
# bench/bakelux_counts, which bakes the same level in process with the
# same stages and options (so the counts are exact) and is not timed.
# Rates are counts over Bakelux's wall time; the CSV also has them over CPU
# time. Bakelux lights with its default thread count (LIGHTMAP.THREADS 0:
# one thread per processor) unless BENCH_SCRIPT_EXTRA sets another.
#
# Then bench/bakelux_embree answers the shadow rays the generator casts for
# the 30,500-triangle level with the generator's ray engine and with
# Embree's rtcOccluded1, and rays from its lumels in cosine-weighted
# directions with the engine's nearest hit and rtcIntersect1 (one thread
# each), and prints the rates, their ratios and how many answers differ,
# by cause.
#
# Then, for the levels in BENCH_THREAD_ROOMS, it bakes each level again
# with LIGHTMAP.THREADS = 1 and = 2 (options BENCH_THREAD_OPTIONS), checks
# that both give the same lmdb, 2.briq and console bytes, and prints the
# wall times and the speed-up. To tell the code's scaling from the
# machine's, it also times the one-thread bake of the first of those levels
# pinned to each processor (taskset): on a virtual machine one processor is
# often slower than the other, and the speed-up can't pass the sum of their
# speeds (printed as the ceiling).
#
# Then, for the levels in BENCH_INDIRECT_ROOMS, it bakes each level with
# indirect light (scripts/bench_indirect.scr appended to its script: sky
# light, ambient occlusion and BOUNCE.COUNT = 2) through bakelux_counts,
# timed as a whole process, and prints the wall time, peak memory, the
# rays of each kind, and per kind the rays per thread-second of the time
# the threads spent on them in that run: shadow rays (shading the lights),
# sky rays, bounce rays, and the ratio of the bounce rate to the shadow
# rate. (The occlusion rays are cast after the bounces, where the ambient
# colour is added, and have no rate of their own.) Results in indirect.csv.
#
# With --micro it finally runs the Google Benchmark microbenchmarks
# (bench/*_bench.cpp) too; that takes several minutes more.
#
# Output: the table on stdout and, in BENCH_OUT, bench.txt (everything
# printed), bench.csv (one row per program run), bench.png (time against
# triangles, log-log, one line per program), threads.txt and threads.csv
# (the thread comparison) and embree.csv.
#
# Needs Debian's cmake, g++, libbenchmark-dev, libembree-dev and
# gnuplot-nox; installs the missing ones with apt-get (through sudo when not
# root). Builds only the targets it runs.
#
# Environment (all optional):
#   BENCH_BUILD         build folder (default build-bench)
#   BENCH_OUT           results folder (default bench/results)
#   BENCH_WORK          scratch folder for the levels (default $BENCH_BUILD/bench-levels)
#   BENCH_ROOMS         room counts to run (default "1 5 20 80")
#   BENCH_SEED          Levelgen seed (default 1)
#   BENCH_BAKE_OPTIONS  Bakelux option words, "-" for none (default "- AH")
#   BENCH_SCRIPT_EXTRA  lines appended to every level's lvl.scr after the
#                       benchmark's own, one per line, e.g.
#                       BENCH_SCRIPT_EXTRA="LIGHTMAP.THREADS = 1"
#                       to compare thread counts (give each run its own
#                       BENCH_OUT). They are listed in the output's header.
#   BENCH_RUNS          timed runs per program (default 1); with more, each
#                       figure is the median of the runs
#   BENCH_THREAD_ROOMS  levels of the thread comparison (default "20 80";
#                       "none" skips it; each must be in BENCH_ROOMS)
#   BENCH_THREAD_OPTIONS  its Bakelux options (default "- AH")
#   BENCH_INDIRECT_ROOMS  levels of the indirect-light bake (default "20 80";
#                       "none" skips it; each must be in BENCH_ROOMS)
#   BENCH_INDIRECT_OPTIONS  its Bakelux option letters ("-" for none, the default)
#   BENCH_EMBREE_ROOMS  the level of the Embree comparison (default 20;
#                       "none" skips it)
#   JOBS                build jobs (default: number of processors)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
BUILD="${BENCH_BUILD:-build-bench}"
OUT="${BENCH_OUT:-bench/results}"
WORK="${BENCH_WORK:-$BUILD/bench-levels}"
ROOMS="${BENCH_ROOMS:-1 5 20 80}"
SEED="${BENCH_SEED:-1}"
BAKE_OPTIONS="${BENCH_BAKE_OPTIONS:-- AH}"
SCRIPT_EXTRA="${BENCH_SCRIPT_EXTRA:-}"
RUNS="${BENCH_RUNS:-1}"
EMBREE_ROOMS="${BENCH_EMBREE_ROOMS:-20}"
THREAD_ROOMS="${BENCH_THREAD_ROOMS:-20 80}"
THREAD_OPTIONS="${BENCH_THREAD_OPTIONS:-- AH}"
INDIRECT_ROOMS="${BENCH_INDIRECT_ROOMS:-20 80}"
INDIRECT_OPTIONS="${BENCH_INDIRECT_OPTIONS:--}"
JOBS="${JOBS:-$(nproc)}"
MICRO=0
for arg in "$@"; do
    case "$arg" in
        --micro) MICRO=1 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench: unknown argument $arg (see --help)" >&2; exit 1 ;;
    esac
done
case "$RUNS" in ''|*[!0-9]*|0) echo "bench: BENCH_RUNS must be a positive number" >&2; exit 1 ;; esac

say() { echo "bench: $*" >&2; }

# --- what the benchmark needs -----------------------------------------------
install_missing() {
    local need=""
    command -v cmake >/dev/null 2>&1 || need="$need cmake"
    command -v g++ >/dev/null 2>&1 || need="$need g++"
    command -v gnuplot >/dev/null 2>&1 || need="$need gnuplot-nox"
    [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
    [ -f /usr/include/embree3/rtcore.h ] || need="$need libembree-dev"
    [ -z "$need" ] && return 0
    say "installing$need"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need
}
install_missing

say "building in $BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DLMC_BENCH=ON -DLMC_TESTS=OFF >/dev/null
targets="Levelgen Meshport Bakelux Pagefold bakelux_counts runstat"
[ "$EMBREE_ROOMS" != none ] && targets="$targets bakelux_embree"
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $targets >/dev/null
BIN="$(cd "$BUILD" && pwd)"
LEVELGEN="$BIN/tools/Levelgen"
MESHPORT="$BIN/meshport/Meshport"
BAKELUX="$BIN/bakelux/Bakelux"
PAGEFOLD="$BIN/pagefold/Pagefold"
COUNTS="$BIN/bench/bakelux_counts"
RUNSTAT="$BIN/bench/runstat"
EMBREE="$BIN/bench/bakelux_embree"

mkdir -p "$WORK" "$OUT"
WORK="$(cd "$WORK" && pwd)"
OUT="$(cd "$OUT" && pwd)"
CSV="$OUT/bench.csv"
TXT="$OUT/bench.txt"
RAW="$WORK/rows.csv"  # rooms,program,options,triangles,wall,cpu,user,sys,peak_kb,rays,shaded,lumels
: >"$RAW"

# Lines every level's script gets after the ones Meshport wrote: the lumel
# size the levels are built for (8 units, the generator's default, set so
# that no warning is logged) and three directional lights.
script_additions() {
    cat "$root/scripts/bench_additions.scr"
    if [ -n "$SCRIPT_EXTRA" ]; then
        echo "; BENCH_SCRIPT_EXTRA"
        printf '%s\n' "$SCRIPT_EXTRA"
    fi
}

# timed <log> <command...>: runs the command RUNS times in the current
# folder, output to <log>; prints "wall cpu user sys peak_kb", each the
# median over the runs.
timed() {
    local log="$1"; shift
    local figures="$WORK/figures.txt" one="$WORK/time.txt"
    : >"$figures"
    for _ in $(seq "$RUNS"); do
        if ! "$RUNSTAT" "$log" "$@" >"$one"; then
            say "FAILED: $* (in $(pwd)); its output:"
            tail -n 20 "$log" >&2
            exit 1
        fi
        cat "$one" >>"$figures"
    done
    awk '{ wall[NR] = $1; cpu[NR] = $2; usr[NR] = $3; sys[NR] = $4; mem[NR] = $5 }
         function median(a, n,   i, j, t) {
             for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
             return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
         }
         END { printf "%.4f %.4f %.4f %.4f %d\n", median(wall, NR), median(cpu, NR), median(usr, NR), median(sys, NR), median(mem, NR) }' "$figures"
}

# counts <options>: "rays shaded_lumels lumels" of an in-process bake.
counts() {
    local line
    line="$("$COUNTS" lvl $1)" || { say "FAILED: bakelux_counts lvl $1 (in $(pwd))"; exit 1; }
    echo "$line" | tr ' ' '\n' | awk -F= '{ v[$1] = $2 } END { print v["rays"], v["shaded_lumels"], v["lumels"] }'
}

triangle_count() {  # from Meshport's "* N vertices and M faces found." line
    awk '/faces found/ { for (i = 1; i <= NF; i++) if ($i == "faces") print $(i - 1) }' "$1" | tail -n 1
}

row() { echo "$*" | tr ' ' ',' >>"$RAW"; }

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
started="$(date -u '+%Y-%m-%d %H:%M UTC')"
for rooms in $ROOMS; do
    dir="$WORK/rooms-$rooms"
    rm -rf "$dir"
    "$LEVELGEN" "$dir" lvl --rooms "$rooms" --seed "$SEED" >/dev/null
    cd "$dir"
    say "rooms $rooms: Meshport"
    meshport="$(timed meshport.out "$MESHPORT" lvl -scr)"
    tris="$(triangle_count meshport.out)"
    script_additions >>lvl.scr
    row "$rooms Meshport -scr $tris $meshport 0 0 0"
    for opts in $BAKE_OPTIONS; do
        letters="$opts"; [ "$opts" = - ] && letters=""
        name="${letters:-default}"
        say "rooms $rooms ($tris triangles): Bakelux $name"
        # shellcheck disable=SC2086
        bake="$(timed "bakelux-$name.out" "$BAKELUX" lvl $letters)"
        grep -q 'Done! ;)' "bakelux-$name.out" || { say "Bakelux $name did not finish"; exit 1; }
        # shellcheck disable=SC2086
        row "$rooms Bakelux $name $tris $bake $(counts "$letters")"
        if [ -z "$letters" ]; then
            say "rooms $rooms: Pagefold"
            row "$rooms Pagefold default $tris $(timed pagefold.out "$PAGEFOLD" lvl) 0 0 0"
            # The counting bake rewrites the same files; Pagefold has had them.
        fi
    done
    cd "$root"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# --- the table, the growth exponents and the CSV ------------------------------
header() {
    echo "Tool chain benchmark, $started, commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
    echo "Machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
    echo "Load average before: $load_before, after: $load_after"
    echo "Levels: Levelgen --rooms N --seed $SEED, 3 directional lights and LIGHTMAP.LUMEL_SIZE = 8 added;" \
         "$RUNS timed run(s) per program, median"
    echo "Bakelux lighting threads: LIGHTMAP.THREADS as the script sets it (default 0: one per processor)"
    if [ -n "$SCRIPT_EXTRA" ]; then
        echo "Script lines added (BENCH_SCRIPT_EXTRA):"
        printf '%s\n' "$SCRIPT_EXTRA" | sed 's/^/  /'
    fi
    echo
}

report() {
    header
    awk -F, '
    function human(x) { return x >= 1e9 ? sprintf("%.2fG", x / 1e9) : x >= 1e6 ? sprintf("%.2fM", x / 1e6) : x >= 1e3 ? sprintf("%.1fk", x / 1e3) : sprintf("%d", x) }
    function grow(a, b, n1, n2) { return (a > 0 && b > 0 && n2 != n1) ? sprintf("%.2f", log(b / a) / log(n2 / n1)) : "-" }
    {
        key = $2 " " $3
        if (!(key in seen)) { seen[key] = 1; keys[++nk] = key }
        k = key SUBSEP (++count[key])
        rooms[k] = $1; tris[k] = $4; wall[k] = $5; cpu[k] = $6; mem[k] = $9 / 1024
        rays[k] = $10; shaded[k] = $11; lumels[k] = $12
        rows[++nr] = k
    }
    END {
        printf "%-9s %-8s %9s %9s %9s %9s %9s %10s %9s %10s\n", "program", "options", "triangles", "wall s", "cpu s", "peak MB", "rays", "rays/s", "lumels", "lumels/s"
        for (i = 1; i <= nr; i++) {
            k = rows[i]; split(k, part, SUBSEP)
            split(part[1], pk, " ")
            r = rays[k] > 0
            printf "%-9s %-8s %9d %9.3f %9.3f %9.1f %9s %10s %9s %10s\n", pk[1], pk[2], tris[k], wall[k], cpu[k], mem[k],
                   r ? human(rays[k]) : "-", r ? human(rays[k] / wall[k]) : "-",
                   r ? human(shaded[k]) : "-", r ? human(shaded[k] / wall[k]) : "-"
        }
        print "rays: shadow rays cast; lumels: lumels lit (lightmaps copied from the one before excluded);"
        print "rates per second of wall time (bench.csv also has them per CPU second)."
        print ""
        print "Growth exponent from one size to the next, log(f2/f1) / log(n2/n1) with n the triangles"
        print "(1 = linear, 2 = quadratic):"
        printf "%-9s %-8s %-17s %6s %6s %6s %6s %6s\n", "program", "options", "triangles", "wall", "cpu", "peak", "rays", "lumels"
        for (j = 1; j <= nk; j++) {
            key = keys[j]; split(key, pk, " ")
            for (c = 2; c <= count[key]; c++) {
                a = key SUBSEP (c - 1); b = key SUBSEP c
                printf "%-9s %-8s %-17s %6s %6s %6s %6s %6s\n", pk[1], pk[2], tris[a] " -> " tris[b],
                       grow(wall[a], wall[b], tris[a], tris[b]), grow(cpu[a], cpu[b], tris[a], tris[b]),
                       grow(mem[a], mem[b], tris[a], tris[b]), grow(rays[a], rays[b], tris[a], tris[b]),
                       grow(shaded[a], shaded[b], tris[a], tris[b])
            }
        }
    }' "$RAW"
}

{
    echo "rooms,program,options,triangles,wall_s,cpu_s,user_s,sys_s,peak_mb,shadow_rays,shaded_lumels,written_lumels,rays_per_wall_s,rays_per_cpu_s,lumels_per_wall_s,lumels_per_cpu_s"
    awk -F, '{ wr = $5 > 0 ? $10 / $5 : 0; cr = $6 > 0 ? $10 / $6 : 0; wl = $5 > 0 ? $11 / $5 : 0; cl = $6 > 0 ? $11 / $6 : 0
              printf "%s,%s,%s,%s,%s,%s,%s,%s,%.1f,%s,%s,%s,%.0f,%.0f,%.0f,%.0f\n", $1, $2, $3, $4, $5, $6, $7, $8, $9 / 1024, $10, $11, $12, wr, cr, wl, cl }' "$RAW"
} >"$CSV"
report | tee "$TXT"

# --- the plot ----------------------------------------------------------------
plot_data="$WORK/plot"
rm -rf "$plot_data" && mkdir -p "$plot_data"
# One data file per program and options, in the order of the table.
awk -F, -v dir="$plot_data" '{ f = dir "/" $2 "_" $3 ".dat"; if (!(f in seen)) { seen[f] = 1; print f } print $4, $5, $6 > f }' \
    "$RAW" >"$plot_data/series.txt"
colours=(dark-violet web-blue forest-green orange-red goldenrod black)
plots=""
n=0
while read -r data; do
    title="$(basename "$data" .dat | sed 's/_default$//; s/_/ /')"
    lc="lc rgb '${colours[$((n % ${#colours[@]}))]}'"
    plots="$plots${plots:+, }'$data' using 1:2 with linespoints lw 2 pt 7 $lc title '$title, wall'"
    plots="$plots, '$data' using 1:3 with linespoints lw 1 dt 2 pt 6 $lc title '$title, CPU'"
    n=$((n + 1))
done <"$plot_data/series.txt"
ref_n="$(awk -F, 'NR == 1 { print $4 }' "$RAW")"
ref_t="$(awk -F, -v n="$ref_n" '$2 == "Bakelux" && $3 == "default" && $4 == n { print $6 }' "$RAW" | head -n 1)"
gnuplot <<EOF
set terminal pngcairo size 1150,700 font ",11"
set output '$OUT/bench.png'
set title "Tool chain time against level size ($started, load $load_before)"
set logscale xy
set xlabel "triangles"
set ylabel "seconds"
set grid
set key outside right top
set format x "%.0s%c"
plot $plots, ${ref_t:-0.1} * x / $ref_n with lines lw 2 lc rgb "gray60" dt 3 title "slope 1 (linear)"
EOF
say "plot written to $OUT/bench.png"

# --- one lighting thread against two ----------------------------------------
# thread_base <n>: base "thr<n>", the level's mesh with LIGHTMAP.THREADS = n
# as the script's last line.
thread_base() {
    cp lvl.1.briq "thr$1.1.briq"
    { cat lvl.scr; echo "LIGHTMAP.THREADS = $1"; } >"thr$1.scr"
}

same_bake() {  # same_bake <options name>: thr1 and thr2 made the same bytes
    local f
    for f in lmdb 2.briq; do cmp -s "thr1.$f" "thr2.$f" || return 1; done
    cmp -s <(sed 's/thr1/thrN/g' "thr1-$1.out") <(sed 's/thr2/thrN/g' "thr2-$1.out")
}

if [ "$THREAD_ROOMS" != none ]; then
    THREADS_CSV="$OUT/threads.csv"
    echo "rooms,triangles,options,wall_1_thread_s,wall_2_threads_s,speedup,cpu_1_thread_s,cpu_2_threads_s" >"$THREADS_CSV"
    pinned=""
    for rooms in $THREAD_ROOMS; do
        dir="$WORK/rooms-$rooms"
        [ -f "$dir/lvl.1.briq" ] || { say "no level of $rooms rooms was made; add it to BENCH_ROOMS"; exit 1; }
        cd "$dir"
        tris="$(triangle_count meshport.out)"
        thread_base 1
        thread_base 2
        for opts in $THREAD_OPTIONS; do
            letters="$opts"; [ "$opts" = - ] && letters=""
            name="${letters:-default}"
            say "rooms $rooms ($tris triangles): Bakelux $name, 1 thread against 2"
            # shellcheck disable=SC2086
            one="$(timed "thr1-$name.out" "$BAKELUX" thr1 $letters)"
            # shellcheck disable=SC2086
            two="$(timed "thr2-$name.out" "$BAKELUX" thr2 $letters)"
            same_bake "$name" || { say "1 and 2 threads baked different files or console text"; exit 1; }
            echo "$rooms $tris $name $one $two" |
                awk '{ printf "%s,%s,%s,%s,%s,%.3f,%s,%s\n", $1, $2, $3, $4, $9, $4 / $9, $5, $10 }' >>"$THREADS_CSV"
        done
        if [ -z "$pinned" ] && command -v taskset >/dev/null 2>&1; then
            opts="${THREAD_OPTIONS##* }"; letters="$opts"; [ "$opts" = - ] && letters=""
            for cpu in $(seq 0 $(($(nproc) - 1))); do
                say "rooms $rooms: Bakelux ${letters:-default}, 1 thread pinned to processor $cpu"
                # shellcheck disable=SC2086
                wall="$(timed "thr1-pinned.out" taskset -c "$cpu" "$BAKELUX" thr1 $letters | cut -d' ' -f1)"
                pinned="$pinned $cpu:$wall"
            done
            pinned_level="$rooms rooms, ${letters:-default}"
        fi
        cd "$root"
    done
    threads_section() {
        echo "Lighting threads: the same bake with LIGHTMAP.THREADS = 1 and = 2 (identical files and"
        echo "console text checked), $RUNS run(s) each, median wall seconds:"
        awk -F, 'NR > 1 { printf "  %9d triangles %-8s 1 thread %8.3f s  2 threads %8.3f s  speed-up %5.2fx\n", $2, $3, $4, $5, $6 }' "$THREADS_CSV"
        if [ -n "$pinned" ]; then
            echo "One thread pinned to each processor ($pinned_level):$(echo "$pinned" | sed 's/\([0-9]*\):\([0-9.]*\)/ cpu\1 \2 s/g')"
            echo "$pinned" | tr ' ' '\n' | awk -F: 'NF == 2 { t[++n] = $2; if (min == "" || $2 < min) min = $2 }
                END { for (i = 1; i <= n; i++) c += min / t[i]; printf "Ceiling of the speed-up from those speeds (sum of fastest/each): %.2fx\n", c }'
        fi
    }
    { echo; threads_section; } | tee -a "$TXT"
    { header; threads_section; } >"$OUT/threads.txt"
fi

# --- indirect light ------------------------------------------------------------
if [ "$INDIRECT_ROOMS" != none ]; then
    INDIRECT_CSV="$OUT/indirect.csv"
    echo "rooms,triangles,options,wall_s,cpu_s,peak_mb,shadow_rays,sky_rays,occlusion_rays,bounce_rays,lighting_s,bounce_s,lighting_rays_per_s,bounce_rays_per_s,bounce_to_lighting" >"$INDIRECT_CSV"
    letters="$INDIRECT_OPTIONS"; [ "$letters" = - ] && letters=""
    for rooms in $INDIRECT_ROOMS; do
        dir="$WORK/rooms-$rooms"
        [ -f "$dir/lvl.1.briq" ] || { say "no level of $rooms rooms was made; add it to BENCH_ROOMS"; exit 1; }
        cd "$dir"
        tris="$(triangle_count meshport.out)"
        cp lvl.1.briq ind.1.briq
        { cat lvl.scr; cat "$root/scripts/bench_indirect.scr"; } >ind.scr
        say "rooms $rooms ($tris triangles): Bakelux ${letters:-default} with indirect light"
        # shellcheck disable=SC2086
        figures="$(timed ind-counts.out "$COUNTS" ind $letters)"
        line="$(grep '^triangles=' ind-counts.out | tail -n 1)"
        echo "$rooms $tris ${letters:-default} $figures $line" | tr '=' ' ' | awk '
            function rate(n, s) { return s > 0 ? n / s : 0 }
            { for (i = 9; i < NF; i += 2) v[$i] = $(i + 1)
              lighting = rate(v["rays"] + v["sky_rays"] + v["occlusion_rays"], v["lighting_s"])
              bounce = rate(v["bounce_rays"], v["bounce_s"])
              printf "%s,%s,%s,%s,%s,%.1f,%s,%s,%s,%s,%s,%s,%.0f,%.0f,%.3f\n", $1, $2, $3, $4, $5, $8 / 1024,
                     v["rays"], v["sky_rays"], v["occlusion_rays"], v["bounce_rays"], v["lighting_s"], v["bounce_s"],
                     lighting, bounce, rate(bounce, lighting) }' >>"$INDIRECT_CSV"
        cd "$root"
    done
    indirect_section() {
        echo "Indirect light (scripts/bench_indirect.scr: sky light, ambient occlusion, BOUNCE.COUNT = 2);"
        echo "rays per wall second of each pass (direct light with sky and occlusion; the bounces):"
        awk -F, 'function human(x) { return x >= 1e9 ? sprintf("%.2fG", x / 1e9) : x >= 1e6 ? sprintf("%.2fM", x / 1e6) : x >= 1e3 ? sprintf("%.1fk", x / 1e3) : sprintf("%d", x) }
            NR > 1 { printf "  %9d triangles %-8s wall %8.2f s (lighting %.2f s, bounces %.2f s)  peak %7.1f MB\n", $2, $3, $4, $11, $12, $6
                     printf "  %9s rays: shadow %7s  sky %7s  occlusion %7s  bounce %7s\n", "", human($7), human($8), human($9), human($10)
                     printf "  %9s rays/s: lighting pass %7s  bounce passes %7s  (bounce / lighting %.2f)\n", "", human($13), human($14), $15 }' "$INDIRECT_CSV"
    }
    { echo; indirect_section; } | tee -a "$TXT"
fi

# --- shadow rays against Embree ----------------------------------------------
if [ "$EMBREE_ROOMS" != none ]; then
    dir="$WORK/rooms-$EMBREE_ROOMS"
    [ -f "$dir/lvl.1.briq" ] || { say "no level of $EMBREE_ROOMS rooms was made; add it to BENCH_ROOMS"; exit 1; }
    say "rooms $EMBREE_ROOMS: rays, the engine against Embree"
    embree_out="$(cd "$dir" && "$EMBREE" lvl)" || { say "FAILED: bakelux_embree"; exit 1; }
    { echo; echo "$embree_out" | grep -v '^embree_'; } | tee -a "$TXT"
    echo "$embree_out" | awk 'BEGIN { printf "query,rays,engine_rays_per_s,embree_rays_per_s,ratio,differing\n" }
        /^embree_summary|^embree_nearest/ {
        for (i = 2; i <= NF; i++) { split($i, kv, "="); v[i] = kv[2] }
        printf "%s,%s,%s,%s,%s,%s\n", ($1 == "embree_summary" ? "segment" : "nearest"), v[2], v[3], v[4], v[5], v[6] }' >"$OUT/embree.csv"
fi

if [ "$MICRO" = 1 ]; then
    say "microbenchmarks"
    cmake --build "$BUILD" -j "$JOBS" >/dev/null
    for exe in "$BIN"/bench/*_bench; do
        echo; echo "== $(basename "$exe")"
        "$exe"
    done | tee "$OUT/micro.txt"
fi
say "results in $OUT (bench.txt, bench.csv, bench.png, threads.txt, threads.csv, embree.csv)"
