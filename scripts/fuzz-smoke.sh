#!/usr/bin/env bash
# Short fuzzing pass for the test command: builds the libFuzzer harnesses
# (fuzz/) and runs each from its committed seed corpus for a fixed number of
# runs with a fixed seed, capped at a fixed time. Under two minutes on two
# cores, including the build.
#
#   fuzz_api     public entry points: any rate, channels, frame length, mode,
#                block count, PCM and control value
#   fuzz_blocks  the exported building blocks against reference models
#   fuzz_alloc   calloc failures in construction and definition redesigns
#   fuzz_graph   the optimised engine graphs against the plain reference
#                graphs, bit for bit
#   fuzz_stream  the streaming layer (call sizes, formats, changes; exact
#                while controls are constant)
#   fuzz_android_effect
#                the Android effect library's commands and process as an
#                audio server could drive them
#
# Exits non-zero on any finding (crash, sanitizer report, broken invariant,
# leak, timeout); the input that caused it is kept in build/fuzz-findings/
# and the command that replays it is printed.
#
# Usage: scripts/fuzz-smoke.sh
# Environment: FUZZ_SMOKE_SECONDS (cap per harness, default 20),
#              JOBS (harnesses run at once and build jobs; default: nproc),
#              SUR_ROOT / FUZZ_BUILD_DIR as for fuzz/build.sh.
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BUILD=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
FINDINGS=$ROOT/build/fuzz-findings
SECONDS_PER_HARNESS=${FUZZ_SMOKE_SECONDS:-20}
JOBS=${JOBS:-$(nproc)}

# Runs per harness; each pass also replays the whole seed corpus first.
declare -A RUNS=([fuzz_api]=1500 [fuzz_blocks]=20000 [fuzz_alloc]=4000 [fuzz_graph]=400)
RUNS[fuzz_stream]=600  # the streaming layer
RUNS[fuzz_android_effect]=3000  # the Android effect library

t0=$(date +%s)
if ! fuzz/build.sh "$BUILD"; then
    echo "fuzz-smoke: build FAILED"
    exit 2
fi
t1=$(date +%s)
echo "fuzz-smoke: harnesses built in $((t1 - t0)) s ($BUILD)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

mkdir -p "$FINDINGS"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HARNESSES=(fuzz_api fuzz_blocks fuzz_alloc fuzz_graph fuzz_stream fuzz_android_effect)

# One harness from its seed corpus; its exit status and duration go to
# $work/NAME.rc.
run_harness() {
    local harness=$1 corpus=$work/$1 s rc
    mkdir -p "$corpus"
    cp "$ROOT/fuzz/corpus/$harness/"* "$corpus/"
    s=$(date +%s)
    "$BUILD/$harness" -seed=1 -runs="${RUNS[$harness]}" -max_total_time="$SECONDS_PER_HARNESS" \
        -timeout=30 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$FINDINGS/$harness-" "$corpus" >"$work/$harness.log" 2>&1
    rc=$?
    echo "$rc $(($(date +%s) - s))" >"$work/$harness.rc"
}

# Each harness is one process on one core: JOBS of them run at a time (each
# with the same runs, seed and cap as alone), reported in a fixed order.
running=0
for harness in "${HARNESSES[@]}"; do
    if ((running >= JOBS)); then
        wait -n
        running=$((running - 1))
    fi
    run_harness "$harness" &
    running=$((running + 1))
done
wait

failed=0
for harness in "${HARNESSES[@]}"; do
    log=$work/$harness.log
    read -r rc took <"$work/$harness.rc" || { rc=1; took=0; }
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
    if [[ $rc == 0 ]]; then
        echo "fuzz-smoke: $harness ok, ${runs:-?} runs in $took s"
    else
        failed=1
        echo "fuzz-smoke: $harness FINDING (exit $rc) after $took s:"
        # The report and the frames of our own code, without libFuzzer's.
        grep -E 'invariant broken|ERROR: |runtime error|SUMMARY|^ *#[0-9]+ .*/(src|fuzz)/[^ ]*\.(cpp|h):' "$log" \
            | head -n 30 | sed 's/^/    /'
        artifact=$(grep -o "Test unit written to .*" "$log" | tail -n 1 | sed 's/Test unit written to //')
        if [[ -n $artifact ]]; then
            echo "    reproduce: $BUILD/$harness $artifact"
        fi
    fi
done
echo "fuzz-smoke: total $(( $(date +%s) - t0 )) s"
exit $failed
