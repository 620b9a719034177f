#!/usr/bin/env bash
# Builds the benchmarks (Release, no tests) and runs them on the host and,
# under qemu user-mode emulation, for ARMv7 NEON and AArch64.
#
# Usage: scripts/bench.sh [TARGET...] [-- BENCHMARK_ARGS...]
#   TARGET: host, armv7, aarch64 (default: all three)
#   BENCHMARK_ARGS: passed to quorl_bench, e.g. --benchmark_filter=Iir
#                   (default: --benchmark_min_time=0.1)
# Results: printed, and as JSON in build/bench-results/TARGET.json.
# Environment: JOBS (default: nproc), SKIP_DEPS=1 to skip the package check.
#
# The ARM timings come from an emulator running on this machine: they say
# nothing about real ARM hardware, only how the cases compare to each other
# on the same target. (Debian's Google Benchmark prints a warning that it was
# "built as DEBUG"; that concerns the harness library, not our code, which is
# built as Release here.)
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)

targets=()
bench_args=()
while [[ $# -gt 0 ]]; do
    if [[ $1 == -- ]]; then
        shift
        bench_args=("$@")
        break
    fi
    targets+=("$1")
    shift
done
[[ ${#targets[@]} -gt 0 ]] || targets=(host armv7 aarch64)
[[ ${#bench_args[@]} -gt 0 ]] || bench_args=(--benchmark_min_time=0.1)

if [[ ${SKIP_DEPS:-0} != 1 ]]; then
    bash scripts/install-deps.sh </dev/null
fi
JOBS=${JOBS:-$(nproc)}
mkdir -p build/bench-results

for t in "${targets[@]}"; do
    case $t in
    host)
        toolchain=()
        run=()
        ;;
    armv7)
        toolchain=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-armv7.cmake)
        run=(qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
        ;;
    aarch64)
        toolchain=(-DCMAKE_TOOLCHAIN_FILE=$ROOT/cmake/toolchain-aarch64.cmake)
        run=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
        ;;
    *)
        echo "bench: unknown target $t (known: host armv7 aarch64)" >&2
        exit 2
        ;;
    esac
    dir=build/bench-$t
    echo "== $t: building in $dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSUR_BUILD_TESTS=OFF \
        -DSUR_BUILD_BENCHMARKS=ON -DSUR_REQUIRE_BENCHMARKS=ON "${toolchain[@]}" >"$dir.log" 2>&1 ||
        { tail -n 20 "$dir.log"; exit 1; }
    cmake --build "$dir" -j "$JOBS" --target quorl_bench >>"$dir.log" 2>&1 ||
        { tail -n 30 "$dir.log"; exit 1; }
    if [[ ${#run[@]} -gt 0 ]]; then
        echo "== $t: running under ${run[0]} (emulated: compare cases with each other only)"
    else
        echo "== $t: running natively"
    fi
    color=()
    [[ -t 1 ]] || color=(--benchmark_color=false)
    "${run[@]}" "$dir/bench/quorl_bench" "${color[@]}" "${bench_args[@]}" \
        --benchmark_out="build/bench-results/$t.json" --benchmark_out_format=json
done
