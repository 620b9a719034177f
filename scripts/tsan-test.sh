#!/usr/bin/env bash
# Builds the library and the test executable under ThreadSanitizer in
# build/tsan and runs the thread test (tests/test_threads.cpp): sixteen
# instances of both engines at once on sixteen threads, each output compared
# bit for bit with its solo run. Exits non-zero on a test failure or on any
# ThreadSanitizer report. Well under a minute after the first build.
#
# Usage: scripts/tsan-test.sh
# Environment: JOBS (default: nproc), CC / CXX (default: gcc / g++, whose
#   -fsanitize=thread links the run-time into the shared library too, as the
#   library's -Wl,--no-undefined requires; clang gets -shared-libsan).
set -uo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
BUILD=$ROOT/build/tsan
JOBS=${JOBS:-$(nproc)}
LOG=$BUILD.log

cc=${CC:-gcc}
cxx=${CXX:-g++}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [[ -f $BUILD/CMakeCache.txt ]] && ! grep -q "CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}" "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD"
fi

t0=$(date +%s)
flags="-fsanitize=thread -fno-omit-frame-pointer -g -O1"
link=-fsanitize=thread
if "$cxx" --version 2>/dev/null | grep -qi clang; then
    link="$link -shared-libsan"
fi
mkdir -p "$ROOT/build"
: >"$LOG"
if ! cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
        -DSUR_BUILD_BENCHMARKS=OFF -DSUR_BUILD_TOOLS=OFF >>"$LOG" 2>&1; then
    echo "tsan-test: configure FAILED (log: $LOG)"; tail -n 30 "$LOG"; exit 2
fi
if ! cmake --build "$BUILD" -j "$JOBS" --target QuorlSurround >>"$LOG" 2>&1; then
    echo "tsan-test: library build FAILED (log: $LOG)"; grep -E -A5 'error' "$LOG" | head -n 40; exit 2
fi
# The thread test on its own against that library, with GoogleTest's main:
# quorl_tests as a whole cannot start under ThreadSanitizer, because its
# calloc/free interposer (tests/support/alloc_guard.cpp) is entered during the
# sanitizer's own start-up.
gtest_libs=(-lgtest_main -lgtest)
if ! "$cxx" -std=c++17 $flags -I"$ROOT/include" -I"$ROOT/tests" "$ROOT/tests/test_threads.cpp" \
        -o "$BUILD/threads_test" -L"$BUILD" -lQuorlSurround -Wl,-rpath,"$BUILD" "${gtest_libs[@]}" \
        $link -pthread >>"$LOG" 2>&1; then
    echo "tsan-test: test build FAILED (log: $LOG)"; grep -E -A5 'error' "$LOG" | head -n 40; exit 2
fi
t1=$(date +%s)

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:exitcode=66}
out=$BUILD/threads-test.log
"$BUILD/threads_test" --gtest_filter='Threads.*' >"$out" 2>&1
rc=$?
t2=$(date +%s)
if [[ $rc == 0 ]] && ! grep -q 'WARNING: ThreadSanitizer' "$out"; then
    echo "tsan-test: passed (build $((t1 - t0)) s, test $((t2 - t1)) s)"
    exit 0
fi
echo "tsan-test: FAILED (exit $rc; build $((t1 - t0)) s, test $((t2 - t1)) s; log: $out)"
grep -E -A30 'WARNING: ThreadSanitizer|Failure|FAILED' "$out" | head -n 80
exit 1
