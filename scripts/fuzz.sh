#!/bin/sh
# Builds the fuzz programs (clang, libFuzzer, ASan+UBSan; see fuzz/README.md) and runs every
# target, one after the other, for the given number of seconds each.
# Usage: scripts/fuzz.sh [seconds-per-target]          (default 60)
#   FUZZ_TARGETS="archive request"   run only these targets (default: all)
#   FUZZ_BUILD_DIR=dir               build and corpus directory (default: build-fuzz)
# The corpus grown by each run is kept in $FUZZ_BUILD_DIR/corpus/<target> and reused next time;
# crashing inputs land in $FUZZ_BUILD_DIR/crashes/<target>/. Each run's figures are appended to
# $FUZZ_BUILD_DIR/fuzz-runs.txt. Exits 1 when any target found a crash.
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets="${FUZZ_TARGETS:-archive archive_directory cluster markdown text path request query}"

"$root/scripts/install-deps.sh" fuzz
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" -j2
rm -rf "$build/seeds"
"$build/fuzz-make-seeds" "$build/seeds"

failed=0
for t in $targets; do
    corpus="$build/corpus/$t"
    crashes="$build/crashes/$t"
    mkdir -p "$corpus" "$crashes"
    # The request target runs a few dozen inputs a second: let it try long paths at once
    # instead of growing the length limit step by step.
    # The archive stages share the archive seeds and dictionary.
    extra=""
    seeds="$build/seeds/$t"
    dict="$root/fuzz/dict/$t.dict"
    case "$t" in
        archive) max_len=65536 ;;
        archive_directory) max_len=16384 seeds="$build/seeds/archive" dict="$root/fuzz/dict/archive.dict" ;;
        cluster) max_len=16384 ;;
        request) max_len=4096 extra="-len_control=0" ;;
        *) max_len=4096 ;;
    esac
    # Inputs that once failed are replayed first, from where the regression tests keep them.
    regress="$root/tests/data/reliability/$t"
    [ -d "$regress" ] || regress=""
    log="$build/fuzz-$t.log"
    echo "fuzz: $t for ${seconds}s (log: $log)"
    set +e
    # shellcheck disable=SC2086
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$crashes/" \
        -dict="$dict" $extra "$corpus" "$seeds" $regress >"$log" 2>&1
    rc=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    line="$(date -u +%Y-%m-%dT%H:%MZ) $t runs=${runs:-?} seconds=${took:-?} ${cov:-cov: ?} exit=$rc"
    echo "fuzz: $line"
    echo "$line" >>"$build/fuzz-runs.txt"
    if [ "$rc" -ne 0 ]; then
        failed=1
        echo "fuzz: $t FAILED; the input is in $crashes/; last lines of the log:" >&2
        tail -40 "$log" >&2
    fi
done
exit "$failed"
