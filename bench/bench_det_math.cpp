// Cost per call of sur_log10 and sur_exp10 against the C library's log10 and
// pow(10, x), on independent arguments (as in the limiter, where each frame's
// level and gain do not wait for the previous frame's), and of the pair a
// limiter frame evaluates.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "dynamics/det_math.h"

namespace {

constexpr size_t kArguments = 4096;

uint32_t next(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

// Peak magnitudes on the 16-bit scale: 1e-38 to 32768, log-uniform.
std::vector<double> peak_arguments() {
    std::vector<double> v(kArguments);
    uint32_t s = 1;
    for (double& x : v) x = static_cast<float>(std::pow(10.0, -38.0 + 42.5 * (next(s) >> 8) * 0x1p-24));
    return v;
}

// Gain reductions as the limiter passes them: floats in [-2, 0].
std::vector<double> gain_arguments(double low) {
    std::vector<double> v(kArguments);
    uint32_t s = 2;
    for (double& x : v) x = static_cast<float>(low * ((next(s) >> 8) * 0x1p-24));
    return v;
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kArguments));
    state.counters["time_per_call"] = benchmark::Counter(
        static_cast<double>(kArguments), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <double (*F)(double)>
void run(benchmark::State& state, const std::vector<double>& in) {
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = F(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

double libm_log10(double x) { return std::log10(x); }
double libm_exp10(double x) { return std::pow(10.0, x); }

void BM_Log10_sur(benchmark::State& state) { run<sur::sur_log10>(state, peak_arguments()); }
void BM_Log10_libm(benchmark::State& state) { run<libm_log10>(state, peak_arguments()); }
void BM_Exp10_sur_limiter_range(benchmark::State& state) { run<sur::sur_exp10>(state, gain_arguments(-2.0)); }
void BM_Exp10_libm_limiter_range(benchmark::State& state) { run<libm_exp10>(state, gain_arguments(-2.0)); }
void BM_Exp10_sur_wide(benchmark::State& state) { run<sur::sur_exp10>(state, gain_arguments(45.0)); }
void BM_Exp10_libm_wide(benchmark::State& state) { run<libm_exp10>(state, gain_arguments(45.0)); }

// One limiter frame: the level of the peak and the gain of a reduction,
// rounded to float.
template <double (*Log)(double), double (*Exp)(double)>
void frame(benchmark::State& state) {
    const std::vector<double> peaks = peak_arguments(), gains = gain_arguments(-2.0);
    std::vector<float> level(kArguments), gain(kArguments);
    for (auto _ : state) {
        for (size_t i = 0; i < kArguments; ++i) {
            level[i] = static_cast<float>(Log(peaks[i]) - 4.515449934959718);
            gain[i] = static_cast<float>(Exp(gains[i]));
        }
        benchmark::DoNotOptimize(level.data());
        benchmark::DoNotOptimize(gain.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_LimiterFrame_sur(benchmark::State& state) { frame<sur::sur_log10, sur::sur_exp10>(state); }
void BM_LimiterFrame_libm(benchmark::State& state) { frame<libm_log10, libm_exp10>(state); }

}  // namespace

BENCHMARK(BM_Log10_sur);
BENCHMARK(BM_Log10_libm);
BENCHMARK(BM_Exp10_sur_limiter_range);
BENCHMARK(BM_Exp10_libm_limiter_range);
BENCHMARK(BM_Exp10_sur_wide);
BENCHMARK(BM_Exp10_libm_wide);
BENCHMARK(BM_LimiterFrame_sur);
BENCHMARK(BM_LimiterFrame_libm);
