// Cost per frame of the IIR and mixing kernels at engine block sizes. A
// frame is one sample index: one sample per plane for the one-channel
// filter, a sample of each channel for the two-channel kernels, one sample
// index across all planes of a mixing call.
#include <benchmark/benchmark.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "kernel_bench.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"

namespace {

// Sizes the arrays in Section: order 6 needs 7 coefficients per table and, for two channels, 12
// state values. A higher order needs this raised along with new tables.
constexpr int kMaxOrder = 6;

using kernel_bench::report;
using kernel_bench::test_signal;

// Stable sections: a biquad low-pass and the band shapes of orders 4 and 6.
struct Section {
    float a[kMaxOrder + 1], b[kMaxOrder + 1];
    double ad[kMaxOrder + 1], bd[kMaxOrder + 1];
    float state[2 * kMaxOrder] = {};
    double state_d[2 * kMaxOrder] = {};
    IirFilter f = {};
    // The order must be 2, 4 or 6. Any other value picks the order 6 tables, so 3 would use only
    // their first four entries, and more than 6 would run past the arrays.
    Section(int order, int32_t frames) {
        // The leading 1 shows that the denominators are already normalised. Here the numerator and
        // the denominator both sum to about 0.080334, so a constant input passes with gain 1.
        static const double a2[] = {1, -1.56101808, 0.641351854},
                            b2[] = {0.0200834433, 0.0401668866, 0.0200834433};
        static const double a4[] = {1, -3.88897533, 5.67225084, -3.67743294, 0.89415936};
        // The numerator is 1.20746023e-07 times 1, 4, 6, 4, 1, which puts four zeros at half the
        // sample rate: a low-pass.
        static const double b4[] = {1.20746023e-07, 4.82984092e-07, 7.24476138e-07, 4.82984092e-07,
                                    1.20746023e-07};
        static const double a6[] = {1,          -5.54962032, 12.8758408, -15.9870666,
                                    11.2043508, -4.20266721, 0.659165372};
        // The terms sum to zero and the odd ones are 0, so the section blocks both a constant
        // input and half the sample rate: a band-pass.
        static const double b6[] = {0.00109071261, 0, -0.00327213807, 0,
                                    0.00327213807, 0, -0.00109071261};
        const double* ra = order == 2 ? a2 : order == 4 ? a4 : a6;
        const double* rb = order == 2 ? b2 : order == 4 ? b4 : b6;
        // Both precisions are filled from the same double tables, so one Section serves the float
        // and the double kernels and only the rounding of the coefficients differs.
        for (int k = 0; k <= order; ++k) {
            a[k] = static_cast<float>(ra[k]);
            b[k] = static_cast<float>(rb[k]);
            ad[k] = ra[k];
            bd[k] = rb[k];
        }
        f.frame_length = frames;
        f.order = order;
        f.channels = 2;
        // Two channels run on a single set of coefficients, which is why a and b hold order + 1
        // values and not twice as many.
        f.shared_coefficients = 1;
        f.a = a;
        f.b = b;
        f.state = state;
        f.a_double = ad;
        f.b_double = bd;
        f.state_double = state_d;
    }
    // f holds pointers into this same object. A copied Section would still filter with the arrays
    // and state of the source, and would dangle once that was gone.
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
};

// Input and output of the first plane, then of the second. The double kernel takes float planes as
// well, so one driver can run all three kernels.
typedef void (*TwoPlaneKernel)(IirFilter*, const float*, float*, const float*, float*);

void BM_iir_filter(benchmark::State& state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Section s(2, n);
    const std::vector<float> x = test_signal(n, 1);
    std::vector<float> y(n);
    // The same block is filtered in each iteration while the state runs on. The section is stable,
    // so the output stays bounded however many iterations the library chooses.
    for (auto _ : state) {
        iir_filter(&s.f, x.data(), y.data(), n, 1);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    report(state, n);
}

// Reads the frame count from argument 0 and the order from argument 1, so each registration must
// give both, in that order. The planes use different seeds and so carry different signals.
void run_two_plane(benchmark::State& state, TwoPlaneKernel kernel) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    Section s(static_cast<int>(state.range(1)), n);
    const std::vector<float> xa = test_signal(n, 1), xb = test_signal(n, 2);
    std::vector<float> ya(n), yb(n);
    for (auto _ : state) {
        kernel(&s.f, xa.data(), ya.data(), xb.data(), yb.data());
        // Marking both outputs as used and clobbering memory keeps the compiler from dropping
        // filter calls whose results are never read.
        benchmark::DoNotOptimize(ya.data());
        benchmark::DoNotOptimize(yb.data());
        benchmark::ClobberMemory();
    }
    report(state, n);
}

void BM_iir_filter_twochan(benchmark::State& state) { run_two_plane(state, iir_filter_twochan); }
void BM_iir_filter_xttwochan(benchmark::State& state) {
    run_two_plane(state, iir_filter_xttwochan);
}
void BM_iir_filter_xttwochan_double(benchmark::State& state) {
    run_two_plane(state, iir_filter_xttwochan_double);
}

BENCHMARK(BM_iir_filter)->Args({256})->Args({1024});
BENCHMARK(BM_iir_filter_twochan)->Args({256, 2})->Args({1024, 2});
// ArgsProduct crosses the lists: two block sizes by three orders make six cases here, and four for
// the double kernel below.
BENCHMARK(BM_iir_filter_xttwochan)->ArgsProduct({{256, 1024}, {2, 4, 6}});
BENCHMARK(BM_iir_filter_xttwochan_double)->ArgsProduct({{256, 1024}, {4, 6}});

// Mixing kernels on eight contiguous planes of n samples, the layout the
// engines use for their scratch planes. The planes are not refreshed between
// iterations; with these gains the accumulating kernels grow at most
// polynomially, so every value stays finite and normal.
template <typename Call>
void run_mix(benchmark::State& state, Call call) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    // Widened to size_t before multiplying. For n = 256 the buffer holds 2048 floats and p[3]
    // starts at float 768.
    std::vector<float> planes = test_signal(static_cast<size_t>(8) * n, 3);
    float* p[8];
    for (int j = 0; j < 8; ++j) p[j] = planes.data() + static_cast<size_t>(j) * n;
    for (auto _ : state) {
        call(p, n);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(planes.data());
    report(state, n);
}

void BM_headp_mul_neon(benchmark::State& s) {
    // Here and in the cases below, the planes named in one call are distinct, so no kernel is
    // handed the same pointer twice.
    run_mix(s, [](float** p, int32_t n) { headp_mul_neon(p[0], p[1], p[2], p[3], 0.5f, n); });
}
void BM_headp_add_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { headp_add_neon(p[0], p[1], p[2], p[3], n); });
}
void BM_headp_mul_add_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) {
        headp_mul_add_neon(p[0], p[1], p[2], p[3], 0.5f, 0.25f, n);
    });
}
void BM_headp_add3_neon(benchmark::State& s) {
    run_mix(s,
            [](float** p, int32_t n) { headp_add3_neon(p[0], p[1], p[2], p[3], p[4], p[5], n); });
}
void BM_headp_mul_add2_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { headp_mul_add2_neon(p[0], p[1], p[2], p[3], 0.5f, n); });
}
void BM_headp_mul_add3_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { headp_mul_add3_neon(p[0], p[1], p[2], 0.5f, 0.25f, n); });
}
void BM_headp_mul_add4_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) {
        headp_mul_add4_neon(p[0], p[1], p[2], 0.5f, 0.25f, 0.5f, 0.25f, n);
    });
}
void BM_spk_add_mul_neon(benchmark::State& s) {
    // p[2] lies 2n floats after p[0], which leaves room for a pair of adjacent planes behind each
    // pointer without overlap.
    run_mix(s, [](float** p, int32_t n) { spk_add_mul_neon(p[0], p[2], 0.5f, n); });
}
void BM_spk_add_mul2_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { spk_add_mul2_neon(p[0], p[1], 0.5f, n); });
}
void BM_spk_mul_add1_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { spk_mul_add1_neon(p[0], p[2], 0.5f, n); });
}
void BM_spk_add_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { spk_add_neon(p[0], p[2], n); });
}
void BM_spk_add_mul3_neon(benchmark::State& s) {
    // Only one pointer is passed, with all eight planes, 8n floats, behind it.
    run_mix(s, [](float** p, int32_t n) { spk_add_mul3_neon(p[0], 0.5f, n); });
}
void BM_spk_mul_add2_neon(benchmark::State& s) {
    run_mix(s, [](float** p, int32_t n) { spk_mul_add2_neon(p[0], p[1], p[2], 0.5f, 0.25f, n); });
}

BENCHMARK(BM_headp_mul_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_add_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_mul_add_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_add3_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_mul_add2_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_mul_add3_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_headp_mul_add4_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_add_mul_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_add_mul2_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_mul_add1_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_add_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_add_mul3_neon)->Arg(256)->Arg(1024);
BENCHMARK(BM_spk_mul_add2_neon)->Arg(256)->Arg(1024);

}  // namespace
