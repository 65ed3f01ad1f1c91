#!/bin/sh
# Runs every test of the project from a clean checkout on Debian 12: installs the missing Debian
# packages, builds the project twice (a normal build in build/ and an AddressSanitizer +
# UndefinedBehaviorSanitizer build in build-asan/), and runs the whole CTest suite in both —
# unit tests, the self-check program, the end-to-end HTTP tests through lighttpd and the browser
# test. Exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
    dir=$1
    shift
    echo "==> configuring $dir" >&2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    echo "==> building $dir" >&2
    cmake --build "$dir" -j "$jobs"
    echo "==> testing $dir" >&2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900
}

run_suite build
# halt_on_error keeps a sanitizer finding fatal; detect_leaks reports leaks at exit.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DWIKI_SANITIZE=ON
echo "==> all tests passed" >&2
