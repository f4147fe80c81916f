#!/bin/sh
# Installs what the build and the tests need when it is missing (Debian):
# the compiler and CMake, GoogleTest, libpng and Open MPI.
# With --fuzz also what the libFuzzer targets need: clang and its
# compiler-rt (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer).
# The walk-through page's tools come last and may fail without stopping the
# script: Node.js and Debian's chromium, and the npm packages of
# webview/package-lock.json (three.js, which the build copies beside
# Briqview; the Khronos glTF validator; playwright-core, which drives the
# system's chromium) in webview/node_modules. Their tests say they were
# skipped when these are missing.
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev libgmock-dev"
[ -f /usr/include/png.h ] || need="$need libpng-dev"
[ -f /usr/include/OpenEXR/ImfOutputFile.h ] || need="$need libopenexr-dev"
# Open MPI: Bakelux is built with it to bake across processes and machines
# (mpirun, srun); the multi-rank tests need mpirun.
command -v mpirun >/dev/null 2>&1 && command -v mpicxx >/dev/null 2>&1 || need="$need libopenmpi-dev openmpi-bin"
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

# The walk-through page's tools.
web=""
command -v node >/dev/null 2>&1 || web="$web nodejs"
command -v npm >/dev/null 2>&1 || web="$web npm"
[ -x /usr/bin/chromium ] || web="$web chromium"
if [ -n "$web" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    { $SUDO apt-get update -qq && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $web; } ||
        echo "install-deps: could not install$web; the glTF validator and browser tests will be skipped" >&2
fi
webview="$(dirname "$0")/../webview"
# npm ci again only when the lock file changed since the last install.
if command -v npm >/dev/null 2>&1 && ! cmp -s "$webview/package-lock.json" "$webview/node_modules/.lmc-installed-lock"; then
    if (cd "$webview" && npm ci --no-audit --no-fund --loglevel=error); then
        cp "$webview/package-lock.json" "$webview/node_modules/.lmc-installed-lock"
    else
        echo "install-deps: npm ci in webview/ failed; the glTF validator and browser tests will be skipped" >&2
    fi
fi
