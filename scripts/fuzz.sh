#!/bin/sh
# Builds the libFuzzer targets (clang, -DLMC_FUZZ=ON) and runs each for a
# bounded time, starting from its committed seeds in fuzz/corpus/<name>/.
#
#   scripts/fuzz.sh [seconds per target] [name ...]
#
# Default: 30 seconds for every target. Names are the targets without the
# fuzz_ prefix: meshport_scene briq lmdb tga pagefold_load script
# briqview_images.
# Environment: FUZZ_BUILD (build folder, default build-fuzz), JOBS (build
# jobs), FUZZ_PARALLEL (targets run at once, default 1), FUZZ_FLAGS (more
# libFuzzer flags).
#
# Inputs the fuzzer finds interesting go to <build>/fuzz-corpus/<name>/, so a
# later run goes on from there; a crash, leak, timeout or sanitizer report
# leaves its input in <build>/fuzz-artifacts/<name>/ and makes the script
# end with exit code 1. Reproduce one with:
#   <build>/fuzz/fuzz_<name> <artifact file>
set -e
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
[ $# -gt 0 ] && shift
targets="${*:-meshport_scene briq lmdb tga pagefold_load script briqview_images}"
build="${FUZZ_BUILD:-build-fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
jobs="${JOBS:-$(nproc)}"
parallel="${FUZZ_PARALLEL:-1}"

"$root/scripts/install-deps.sh" --fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" -DLMC_FUZZ=ON -DLMC_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_all

# Sanitizer reports stop the target at once with a stack trace; libFuzzer
# then saves the input.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_target() {
    name="$1"
    corpus="$build/fuzz-corpus/$name"
    artifacts="$build/fuzz-artifacts/$name"
    log="$build/fuzz-logs/$name.log"
    mkdir -p "$corpus" "$artifacts" "$build/fuzz-logs"
    if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" $FUZZ_FLAGS \
        "$corpus" "$root/fuzz/corpus/$name" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
    fi
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "fuzz_$name: $result, ${runs:-?} executions in ${seconds}s (log $log)"
    [ "$result" = ok ] || { grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz invariant)" "$log" | head -n 5; \
        ls "$artifacts"; return 1; }
}

status=0
pids=""
running=0
for name in $targets; do
    [ -x "$build/fuzz/fuzz_$name" ] || { echo "no fuzz target fuzz_$name"; exit 2; }
    if [ "$parallel" -le 1 ]; then
        run_target "$name" || status=1
        continue
    fi
    run_target "$name" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        for pid in $pids; do wait "$pid" || status=1; done
        pids=""
        running=0
    fi
done
for pid in $pids; do wait "$pid" || status=1; done
exit $status
