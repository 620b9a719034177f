#!/usr/bin/env bash
# Soak test (tools/soak.cpp): HOURS of music-like audio in total (default
# 24), over twelve streams of both engines at 32000 to 192000 Hz with random
# control changes, as fast as the machine allows (one thread per stream).
# Checks finite, in-range graph output and states, no allocation during
# blocks, a flat count of live library blocks and flat resident memory, and
# prints a digest of all output. The soak runs twice and the two digests
# must match. Not part of the test command: the 24-hour soak takes about
# 1.5 minutes per run on 15 cores (13 minutes of processor time), about 7 on
# two.
#
# Usage: scripts/soak.sh [HOURS]
# Output: build/soak/run1.log, build/soak/run2.log
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
HOURS=${1:-24}
OUT=$ROOT/build/soak
mkdir -p "$OUT"

# The library's sources compiled into the soak program with the library's
# own code-generation flags, and the interposer shared with the tests.
cxx=${CXX:-g++}
mapfile -t sources < <(cmake -DSUR_LIST_SOURCES=ON -P "$ROOT/src/sources.cmake")
if ! "$cxx" -std=c++17 -O2 -g -ffp-contract=off -fno-fast-math -fvisibility=hidden -pthread \
        -I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/tests" "$ROOT/tools/soak.cpp" \
        "$ROOT/tests/support/alloc_guard.cpp" "${sources[@]}" \
        -o "$OUT/soak" -lm >"$OUT/build.log" 2>&1; then
    echo "soak: build FAILED"; head -n 40 "$OUT/build.log"; exit 2
fi

digests=()
for run in 1 2; do
    log=$OUT/run$run.log
    t0=$(date +%s)
    "$OUT/soak" "$HOURS" >"$log" 2>"$OUT/run$run.progress"
    rc=$?
    t1=$(date +%s)
    d=$(sed -n 's/^digest: //p' "$log")
    digests+=("$d")
    echo "soak: run $run: $(sed -n 's/^result: //p' "$log") in $((t1 - t0)) s, digest ${d:-none}"
    if [[ $rc != 0 ]]; then
        echo "soak: run $run FAILED (exit $rc; log: $log)"
        grep -E 'FAILED|violations|memory|allocations' "$log" | head -n 30
        exit 1
    fi
done
grep -E '^(memory|allocations|time):' "$OUT/run1.log"
if [[ ${digests[0]} != "${digests[1]}" ]]; then
    echo "soak: FAILED: the two runs gave different digests"
    diff "$OUT/run1.log" "$OUT/run2.log" | grep -E 'stream|digest' | head -n 30
    exit 1
fi
echo "soak: passed, both runs gave digest ${digests[0]}"
