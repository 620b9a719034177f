// Cost per frame of the crossover split: the three band kernels one after
// the other against the one-pass split, in both precisions.
#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "filters/iir_filter.h"
#include "kernel_bench.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"

namespace {

using kernel_bench::report;
using kernel_bench::test_signal;

template <bool kFused>
void BandSplit(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    // Rates from 88200 Hz up take the double kernels. The registered 48000 and 96000 therefore
    // cover one precision each.
    const bool dbl = rate >= 88200;
    IirFilter* b[3];
    for (int k = 0; k < 3; ++k) b[k] = bands_init(nullptr, frames, rate, k);
    const std::vector<float> l = test_signal(frames, 1), r = test_signal(frames, 2);
    // Six planes, two for each band: band k writes its channels to planes 2k and 2k + 1. With 256
    // frames, the second channel of band 2 starts at sample 5 * 256 = 1280.
    std::vector<float> out(6 * static_cast<size_t>(frames));
    const size_t n = static_cast<size_t>(frames);
    for (auto _ : state) {
        if (kFused) {
            sur::crossover_split(b[0], b[1], b[2], dbl, l.data(), r.data(), out.data(), frames);
        } else {
            auto kernel = dbl ? iir_filter_xttwochan_double : iir_filter_xttwochan;
            // Each band reads the same unchanged input, so the three calls do not depend on each
            // other.
            for (int k = 0; k < 3; ++k)
                kernel(b[k], l.data(), out.data() + 2 * k * n, r.data(),
                       out.data() + (2 * k + 1) * n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The filters come from bands_init and have to be released by hand, after the last iteration.
    for (int k = 0; k < 3; ++k) iir_filter_free(b[k]);
    report(state, frames);
}

void split_args(benchmark::internal::Benchmark* b) {
    for (int rate : {48000, 96000}) b->Args({rate, 256});
}

BENCHMARK_TEMPLATE(BandSplit, false)->Name("BandSplit/Separate")->Apply(split_args);
BENCHMARK_TEMPLATE(BandSplit, true)->Name("BandSplit/Fused")->Apply(split_args);

}  // namespace
