#!/usr/bin/env bash
# Executed instructions per stereo frame of each engine, beside libbs2b's
# float crossfeed on the same target, at 48000 Hz in 256-frame blocks on
# partly correlated pink noise (bench/icount/icount_driver.cpp):
#
#   x86-64                 GCC, under callgrind (the AVX2 forms of the kernels
#                          where the processor has them)
#   x86-64-sse             the same build under qemu-x86_64 -cpu Nehalem with
#                          our plugin: the four-lane SSE forms
#   ARMv7 NEON, AArch64 NEON, ARMv7 portable lanes
#                          GCC and clang, under qemu-user with our counting
#                          plugin (bench/icount/insn_count_plugin.c)
#
# Each case runs twice, over SHORT and LONG blocks; the difference of the two
# counts over the difference of their frame counts is the cost of the block
# loop alone (start-up, signal generation, set-up and exit cancel). "quiet"
# input leaves the output limiter idle, "loud" makes it work.
#
# Builds what it needs in build/icount-NAME (only the library and the
# driver, Release), checks the plugin on loops of known length first, and writes the
# Markdown table to standard output and build/icount/table.md. The counts
# are deterministic: the same sources give the same table.
#
# Usage: scripts/icount.sh [--profile] [TARGET...]
#   TARGET    x86-64 x86-64-sse armv7 armv7-clang aarch64 aarch64-clang
#             armv7-portable armv7-portable-clang (default: all)
#   --profile also attributes each engine's count to functions (ARM targets
#             and x86-64 under callgrind), and on ARMv7 to classes of instructions
#             (build/icount/profile-TARGET-ENGINE.md)
# Environment: JOBS (default 4) compilers and counting runs at a time,
#   SHORT and LONG block counts (default 64 and 320), OPT optimisation flags
#   (default -O3, the Release build), SKIP_DEPS=1.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
JOBS=${JOBS:-4}
SHORT=${SHORT:-64}
LONG=${LONG:-320}
FRAMES=256
OUT=$ROOT/build/icount
PROFILE=0

if [[ ${SKIP_DEPS:-0} != 1 ]]; then
    bash scripts/install-deps.sh </dev/null >&2
fi

# name | label | toolchain file | extra CMake arguments | counter
ALL_TARGETS=(
    "x86-64|x86-64 (callgrind, AVX2 forms)|||callgrind"
    "x86-64-sse|x86-64 (qemu -cpu Nehalem, SSE forms)|||x86sse"
    "armv7|ARMv7 NEON, GCC|toolchain-armv7.cmake||arm"
    "armv7-clang|ARMv7 NEON, clang|toolchain-armv7-clang.cmake||arm"
    "aarch64|AArch64 NEON, GCC|toolchain-aarch64.cmake||aarch64"
    "aarch64-clang|AArch64 NEON, clang|toolchain-aarch64-clang.cmake||aarch64"
    "armv7-portable|ARMv7 portable lanes, GCC|toolchain-armv7.cmake|-DSUR_PORTABLE_LANES=ON|arm"
    "armv7-portable-clang|ARMv7 portable lanes, clang|toolchain-armv7-clang.cmake|-DSUR_PORTABLE_LANES=ON|arm"
)

# Without AVX2 the x86-64 engines take their SSE forms under callgrind too.
if ! grep -qw avx2 /proc/cpuinfo; then
    ALL_TARGETS[0]="x86-64|x86-64 (callgrind, SSE forms: no AVX2 here)|||callgrind"
fi

selected=()
for arg in "$@"; do
    case $arg in
    --profile) PROFILE=1 ;;
    *) selected+=("$arg") ;;
    esac
done
TARGETS=()
for entry in "${ALL_TARGETS[@]}"; do
    name=${entry%%|*}
    if [[ ${#selected[@]} -eq 0 || " ${selected[*]} " == *" $name "* ]]; then
        TARGETS+=("$entry")
    fi
done
for s in "${selected[@]}"; do
    found=0
    for entry in "${ALL_TARGETS[@]}"; do [[ ${entry%%|*} == "$s" ]] && found=1; done
    if [[ $found == 0 ]]; then
        echo "icount: unknown target $s" >&2
        exit 2
    fi
done
if (( LONG <= SHORT || SHORT < 1 )); then
    echo "icount: LONG ($LONG) must be above SHORT ($SHORT), SHORT at least 1" >&2
    exit 2
fi

mkdir -p "$OUT"
rm -rf "${OUT:?}"/runs
mkdir -p "$OUT/runs"

# ---- build ------------------------------------------------------------
# The host build always: it makes the plugin. Release (-O3), as the timed
# benchmarks and a user's own build; OPT overrides the optimisation flags
# (OPT="-O2 -g1" counts what the test configurations build).
build() {
    local name=$1 toolchain=$2 extra=$3 dir=$ROOT/build/icount-$1
    local args=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release
                "-DCMAKE_C_FLAGS_RELEASE=${OPT:--O3} -DNDEBUG"
                "-DCMAKE_CXX_FLAGS_RELEASE=${OPT:--O3} -DNDEBUG"
                -DSUR_BUILD_TESTS=OFF -DSUR_BUILD_BENCHMARKS=OFF -DSUR_BUILD_TOOLS=OFF)
    [[ -n $toolchain ]] && args+=("-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/$toolchain")
    [[ -n $extra ]] && args+=("$extra")
    local targets=(icount_driver)
    [[ $name == x86-64 ]] && targets+=(insn_count_plugin)
    {
        cmake -S "$ROOT" -B "$dir" "${args[@]}" &&
            make --no-print-directory -C "$dir" -j "$JOBS" "${targets[@]}"
    } >"$OUT/build-$name.log" 2>&1 || {
        echo "icount: building $name failed (build/icount/build-$name.log):" >&2
        tail -n 20 "$OUT/build-$name.log" >&2
        exit 1
    }
}

t0=$(date +%s)
build x86-64 "" ""
for entry in "${TARGETS[@]}"; do
    IFS='|' read -r name label toolchain extra counter <<<"$entry"
    [[ $name == x86-64* ]] || build "$name" "$toolchain" "$extra"
done
PLUGIN=$ROOT/build/icount-x86-64/bench/icount/libinsn_count_plugin.so
t1=$(date +%s)

# ---- counters -----------------------------------------------------------
qemu_cmd() {  # counter -> the qemu command line prefix for that target
    case $1 in
    x86sse) echo "qemu-x86_64 -cpu Nehalem" ;;
    arm) echo "qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib" ;;
    aarch64) echo "qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib" ;;
    esac
}

# count COUNTER RESULT_FILE PROGRAM ARGS... : writes the number of executed
# instructions to RESULT_FILE.
count() {
    local counter=$1 result=$2
    shift 2
    if [[ $counter == callgrind ]]; then
        valgrind --tool=callgrind --callgrind-out-file="$result.cg" "$@" >/dev/null 2>"$result.log"
        awk '/^(summary|totals):/ { print $2; exit }' "$result.cg" >"$result"
        rm -f "$result.cg"
    else
        # shellcheck disable=SC2046
        $(qemu_cmd "$counter") -plugin "$PLUGIN,out=$result.raw" "$@" >/dev/null 2>"$result.log"
        awk '/^insns / { print $2 }' "$result.raw" >"$result"
        rm -f "$result.raw"
    fi
    [[ -s $result ]] || { echo "icount: no count from $* (see $result.log)" >&2; return 1; }
}

# The plugin must count loops of known length exactly: 2 x LOOPS
# instructions and a fixed few (bench/icount/known_loop_*.S).
check_plugin() {
    local arch=$1 cc=$2 counter=$3 extra=$4 loops got
    for loops in 1000 100000; do
        "$cc" -nostdlib -static -DLOOPS=$loops -o "$OUT/runs/loop-$arch-$loops" \
            "$ROOT/bench/icount/known_loop_$arch.S"
        count "$counter" "$OUT/runs/loop-$arch-$loops.count" "$OUT/runs/loop-$arch-$loops"
        got=$(cat "$OUT/runs/loop-$arch-$loops.count")
        if [[ $got != $((2 * loops + extra)) ]]; then
            echo "icount: the plugin counted $got instructions on the $arch loop of $loops," \
                 "expected $((2 * loops + extra))" >&2
            exit 1
        fi
    done
}
check_plugin x86_64 gcc x86sse 4
check_plugin armv7 arm-linux-gnueabihf-gcc arm 5
check_plugin aarch64 aarch64-linux-gnu-gcc aarch64 5

# ---- counting runs ------------------------------------------------------
CASES=("headphone quiet" "headphone loud" "speaker quiet" "speaker loud" "bs2b quiet")
jobs_list=$OUT/runs/jobs
: >"$jobs_list"
for entry in "${TARGETS[@]}"; do
    IFS='|' read -r name label toolchain extra counter <<<"$entry"
    for c in "${CASES[@]}"; do
        for blocks in "$SHORT" "$LONG"; do
            echo "$name $counter ${c// /-} $blocks" >>"$jobs_list"
        done
    done
done
build_dir() {  # target name -> its build directory (x86-64-sse shares x86-64's)
    if [[ $1 == x86-64-sse ]]; then echo "$ROOT/build/icount-x86-64"; else echo "$ROOT/build/icount-$1"; fi
}
export -f count qemu_cmd build_dir
export ROOT OUT PLUGIN
# One counting run per line of the job list, JOBS at a time.
xargs -P "$JOBS" -L 1 bash -c '
    name=$0 counter=$1 case=$2 blocks=$3
    count "$counter" "$OUT/runs/$name-$case-$blocks" \
        "$(build_dir "$name")/bench/icount/icount_driver" ${case/-/ } "$blocks"
' <"$jobs_list"
t2=$(date +%s)

# ---- table ----------------------------------------------------------------
per_frame() {  # name case -> instructions per frame over the block loop
    local a b
    a=$(cat "$OUT/runs/$1-$2-$SHORT")
    b=$(cat "$OUT/runs/$1-$2-$LONG")
    awk -v a="$a" -v b="$b" -v f=$(((LONG - SHORT) * FRAMES)) 'BEGIN { printf "%.1f", (b - a) / f }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

{
    echo "Instructions per stereo frame, 48000 Hz, $FRAMES-frame blocks, partly correlated pink"
    echo "noise; block loop only (blocks $SHORT to $LONG); built with ${OPT:--O3}. Quiet: -26 dBFS RMS, limiter idle;"
    echo "loud: -6 dBFS RMS, limiter working. Ratios: the engine over bs2b on the same target."
    echo
    echo "| target | headphone | headphone loud | speaker | speaker loud | bs2b | headphone / bs2b | speaker / bs2b | loud: headphone / bs2b | loud: speaker / bs2b |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for entry in "${TARGETS[@]}"; do
        IFS='|' read -r name label toolchain extra counter <<<"$entry"
        hq=$(per_frame "$name" headphone-quiet)
        hl=$(per_frame "$name" headphone-loud)
        sq=$(per_frame "$name" speaker-quiet)
        sl=$(per_frame "$name" speaker-loud)
        bs=$(per_frame "$name" bs2b-quiet)
        echo "| $label | $hq | $hl | $sq | $sl | $bs | $(ratio "$hq" "$bs") | $(ratio "$sq" "$bs") | $(ratio "$hl" "$bs") | $(ratio "$sl" "$bs") |"
    done
} >"$OUT/table.md"
cat "$OUT/table.md"
echo >&2
echo "icount: built in $((t1 - t0)) s, counted in $((t2 - t1)) s; table in build/icount/table.md" >&2

# ---- per-function profile (optional) -------------------------------------
if [[ $PROFILE == 1 ]]; then
    for entry in "${TARGETS[@]}"; do
        IFS='|' read -r name label toolchain extra counter <<<"$entry"
        [[ $counter == x86sse ]] && continue
        for engine in headphone speaker; do
            if [[ $counter == callgrind ]]; then
                for blocks in "$SHORT" "$LONG"; do
                    valgrind --tool=callgrind \
                        --callgrind-out-file="$OUT/runs/profile-$name-$engine-$blocks.cg" \
                        "$ROOT/build/icount-$name/bench/icount/icount_driver" "$engine" quiet \
                        "$blocks" >/dev/null 2>"$OUT/runs/profile-$name-$engine-$blocks.log"
                done
                python3 "$ROOT/bench/icount/attribute.py" --callgrind \
                    --frames $(((LONG - SHORT) * FRAMES)) --title "$label, $engine, quiet" \
                    "$OUT/runs/profile-$name-$engine-$SHORT.cg" "$OUT/runs/profile-$name-$engine-$LONG.cg" \
                    >"$OUT/profile-$name-$engine.md"
                echo "icount: profile in build/icount/profile-$name-$engine.md" >&2
                continue
            fi
            for blocks in "$SHORT" "$LONG"; do
                base=$OUT/runs/profile-$name-$engine-$blocks
                # shellcheck disable=SC2046
                ICOUNT_MAPS=$base.maps $(qemu_cmd "$counter") \
                    -plugin "$PLUGIN,mode=tb,out=$base.count,profile=$base.blocks" \
                    "$ROOT/build/icount-$name/bench/icount/icount_driver" "$engine" quiet "$blocks" \
                    >/dev/null 2>"$base.log"
            done
            if [[ $counter == arm ]]; then
                nm_args=(--nm arm-linux-gnueabihf-nm --thumb-bit
                         --mix-objdump arm-linux-gnueabihf-objdump)
            else
                nm_args=(--nm aarch64-linux-gnu-nm)
            fi
            python3 "$ROOT/bench/icount/attribute.py" --frames $(((LONG - SHORT) * FRAMES)) \
                --title "$label, $engine, quiet" "${nm_args[@]}" \
                "$OUT/runs/profile-$name-$engine-$SHORT" "$OUT/runs/profile-$name-$engine-$LONG" \
                >"$OUT/profile-$name-$engine.md"
            echo "icount: profile in build/icount/profile-$name-$engine.md" >&2
        done
    done
fi
