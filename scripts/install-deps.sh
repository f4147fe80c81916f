#!/bin/sh
# Installs what the build and the tests need when it is missing (Debian).
# With --fuzz also what the libFuzzer targets need: clang and its
# compiler-rt (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer).
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev libgmock-dev"
[ -f /usr/include/png.h ] || need="$need libpng-dev"
if [ "$1" = "--fuzz" ]; then
    if command -v clang++ >/dev/null 2>&1; then
        # libFuzzer's runtime is part of the compiler-rt of clang's own version.
        runtime="$(clang++ -print-runtime-dir 2>/dev/null || true)"
        major="$(clang++ -dumpversion | cut -d. -f1)"
        [ -f "$runtime/libclang_rt.fuzzer-x86_64.a" ] || need="$need libclang-rt-$major-dev"
    else
        need="$need clang libclang-rt-dev"
    fi
fi
if [ -n "$need" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need
fi
