#!/bin/sh
# Runs the project's benchmark (bench/README.md): installs what is missing, builds wiki.cgi and the
# benchmark programs into build-bench/, writes the synthetic archives and the notes folder once
# (kept in build-bench/bench-data/), and prints the table of per-request costs with the ratios to
# the hello-world and open-and-decompress floors, then the targets met or missed.
#
# Usage: scripts/bench.sh [--quick] [run_bench.py options...]
#        scripts/bench.sh --pack [pack_bench.py options...]
#   --quick            about two minutes once the fixtures exist (10k and 1M entries, one round)
#   --pack             packwright's throughput and peak memory on generated sites (bench/README.md)
#   --http             the HTTP answers alone: 304 against the hello-world floor, the last 1,000
#                      bytes of a 300 MiB entry against a small image, xz against zstd (a minute)
#   (no option)        the full run, 10-20 minutes: 10k, 1M and 5M entries, three rounds, then
#                      the HTTP answers
#   --help             every option (sizes, layouts, rounds, durations, connections, --json OUT)
#   BENCH_BUILD_DIR=build-bench   build directory      WIKI_SKIP_DEPS=1   do not check packages
# Run it on an otherwise idle machine: every figure is a rate of process starts.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd -P)
build=${BENCH_BUILD_DIR:-$root/build-bench}

if [ "${WIKI_SKIP_DEPS:-}" != 1 ]; then
    "$root/scripts/install-deps.sh" bench
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "${1:-}" = --pack ]; then
    shift
    cmake --build "$build" --target packwright -j "$jobs"
    exec python3 "$root/bench/pack_bench.py" --build "$build" "$@"
fi
if [ "${1:-}" = --http ]; then
    shift
    cmake --build "$build" --target bench-http-programs -j "$jobs"
    exec python3 "$root/bench/http_bench.py" --build "$build" "$@"
fi
cmake --build "$build" --target bench-programs bench-http-programs -j "$jobs"

python3 "$root/bench/run_bench.py" --build "$build" "$@"
case " $* " in
    *" --quick "*|*" --help "*|*" -h "*) ;;
    *) python3 "$root/bench/http_bench.py" --build "$build" ;;
esac
