// Cost per frame of the crossover split: the three band kernels one after
// the other against the one-pass split, in both precisions.
#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "filters/iir_filter.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"

namespace {

std::vector<float> split_signal(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    uint32_t s = seed * 2654435761u + 1u;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(s >> 16) - 32768);
    }
    return v;
}

void split_report(benchmark::State& state, int64_t frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["time_per_frame"] = benchmark::Counter(
        static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <bool kFused>
void BandSplit(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const bool dbl = rate >= 88200;
    IirFilter* b[3];
    for (int k = 0; k < 3; ++k) b[k] = bands_init(nullptr, frames, rate, k);
    const std::vector<float> l = split_signal(frames, 1), r = split_signal(frames, 2);
    std::vector<float> out(6 * static_cast<size_t>(frames));
    const size_t n = static_cast<size_t>(frames);
    for (auto _ : state) {
        if (kFused) {
            sur::crossover_split(b[0], b[1], b[2], dbl, l.data(), r.data(), out.data(), frames);
        } else {
            auto kernel = dbl ? iir_filter_xttwochan_double : iir_filter_xttwochan;
            for (int k = 0; k < 3; ++k)
                kernel(b[k], l.data(), out.data() + 2 * k * n, r.data(),
                       out.data() + (2 * k + 1) * n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    for (int k = 0; k < 3; ++k) iir_filter_free(b[k]);
    split_report(state, frames);
}

void split_args(benchmark::internal::Benchmark* b) {
    for (int rate : {48000, 96000}) b->Args({rate, 256});
}

BENCHMARK_TEMPLATE(BandSplit, false)->Name("BandSplit/Separate")->Apply(split_args);
BENCHMARK_TEMPLATE(BandSplit, true)->Name("BandSplit/Fused")->Apply(split_args);

}  // namespace
