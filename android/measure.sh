#!/usr/bin/env bash
# The figures of libquorl_effect.so's descriptor:
#
#   cpuLoad      executed instructions of the ARMv7 NEON build (GCC, -O2, as
#                the test configuration builds it) per second of 48000 Hz
#                stereo, in units of 0.1 MIPS. Counted under qemu-arm with
#                the project's counting plugin (bench/icount), as the audio
#                server runs the effect: dlopen, create, INIT, SET_CONFIG
#                with the mixer period, SET_DEVICE, ENABLE, then calls of one
#                period each (android/tests/effect_host.cpp --measure). Two
#                runs of SHORT and LONG calls: the difference of the counts
#                over the difference of the frames is the cost of a frame,
#                start-up and set-up cancelling out. The controls are held;
#                runs with moving controls and engine switches are printed
#                for comparison.
#   memoryUsage  bytes one instance allocates (creation and a SET_CONFIG at
#                48000 Hz with a 960-frame period), counted by the tests'
#                allocation hook (android.EffectLibrary.AllocationFigures),
#                rounded up to KiB.
#
# Prints one line per case and the figures to put in
# android/src/quorl_effect.cpp. Builds in build/android-measure-*.
#
# Usage: android/measure.sh
# Environment: JOBS (default 4), SHORT and LONG calls (default 50 and 250).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
JOBS=${JOBS:-4}
SHORT=${SHORT:-50}
LONG=${LONG:-250}
HOST=$ROOT/build/android-measure-host
ARM=$ROOT/build/android-measure-armv7
common=(-G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
        -DSUR_BUILD_BENCHMARKS=OFF -DSUR_BUILD_TOOLS=OFF)

{
    cmake -S "$ROOT" -B "$HOST" "${common[@]}" &&
        make --no-print-directory -C "$HOST" -j "$JOBS" insn_count_plugin android_effect_tests &&
        cmake -S "$ROOT" -B "$ARM" "${common[@]}" -DSUR_BUILD_TESTS=ON \
              -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-armv7.cmake" &&
        make --no-print-directory -C "$ARM" -j "$JOBS" quorl_effect android_effect_host
} >"$ROOT/build/android-measure.log" 2>&1 || {
    echo "measure: build failed (build/android-measure.log)" >&2
    tail -n 20 "$ROOT/build/android-measure.log" >&2
    exit 1
}
PLUGIN=$HOST/bench/icount/libinsn_count_plugin.so
HARNESS=$ARM/android/tests/android_effect_host
LIB=$ARM/android/libquorl_effect.so

count() {  # calls period engine format changes -> instructions
    local out
    out=$(mktemp)
    qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib \
        -plugin "$PLUGIN,out=$out" "$HARNESS" --measure "$1" "$2" "$3" "$4" "$LIB" "$5" >/dev/null
    awk '/^insns / { print $2 }' "$out"
    rm -f "$out"
}

per_frame() {  # period engine format changes -> instructions per frame
    local a b
    a=$(count "$SHORT" "$@")
    b=$(count "$LONG" "$@")
    awk -v a="$a" -v b="$b" -v n=$(((LONG - SHORT) * $1)) 'BEGIN { printf "%.1f", (b - a) / n }'
}

worst=0
for period in 240 960; do
    for engine in headphone speaker; do
        for format in s16 float; do
            per_frame=$(per_frame "$period" "$engine" "$format" steady)
            mips=$(awk -v f="$per_frame" 'BEGIN { printf "%.2f", f * 48000 / 1e6 }')
            echo "ARMv7 NEON, period $period, $engine, $format: $per_frame instructions/frame, $mips MIPS at 48000 Hz"
            worst=$(awk -v w="$worst" -v m="$mips" 'BEGIN { print (m > w) ? m : w }')
        done
    done
done
load=$(awk -v m="$worst" 'BEGIN { v = m * 10; printf "%d", (v == int(v)) ? v : int(v) + 1 }')
echo "cpuLoad = $load (0.1 MIPS, the worst case above, rounded up)"

# While controls move (a new strength before every call) or the engine
# switches (a new device every 20 calls), for comparison.
for changes in moving switching; do
    for engine in headphone speaker; do
        f=$(per_frame 240 "$engine" s16 "$changes")
        echo "ARMv7 NEON, period 240, $engine, s16, $changes: $f instructions/frame," \
             "$(awk -v f="$f" 'BEGIN { printf "%.2f", f * 48000 / 1e6 }') MIPS at 48000 Hz"
    done
done

line=$("$HOST/android/tests/android_effect_tests" --gtest_filter=EffectLibrary.AllocationFigures 2>&1 |
       grep '^allocation:' || true)
echo "$line"
