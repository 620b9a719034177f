// What the kernel benchmarks share: their input signal and the per-frame
// counter they report.
#ifndef SUR_BENCH_KERNEL_BENCH_H
#define SUR_BENCH_KERNEL_BENCH_H

#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace kernel_bench {

// n samples of 16-bit-scale noise, the same for the same seed.
inline std::vector<float> test_signal(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(s >> 16) - 32768);
    }
    return v;
}

// Frames per iteration as items, and seconds per frame as "time_per_frame",
// printed with an SI prefix (4.5n = 4.5 ns).
inline void report(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace kernel_bench

#endif
