// Fused headphone kernels beside the plain kernel sequences they replace, at
// 48000 Hz and 256-frame blocks. The "frame" counter is the time per stereo
// frame.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "../tests/support/signals.h"
#include "headphone/band_sum.h"
#include "headphone/front_pass.h"
#include "headphone/headphone_engine.h"
#include "headphone/reflection_bank.h"
#include "headphone/reflections.h"
#include "headphone/tone_chain.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"
#include "kernels/skewed_cascade.h"

namespace {

// The block length given to the engine, the spacing of the work planes in w() and the divisor of
// the frame counter all come from this constant, so they stay in step when it changes.
const int32_t kFrames = 256;

// The rate flag multiplies kFrames by the iteration count and divides by the elapsed time, and
// kInvert turns frames per second into seconds per frame. An iteration of 10.24 us is shown as
// 10.24 us / 256 = 40 ns.
void per_frame(benchmark::State& state) {
    state.counters["frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Owns one engine for the length of a benchmark and frees it when the local object goes out of
// scope. The two channels get noise from different seeds, so they do not carry the same signal.
// Only the sample planes are restored between iterations: the filters and delays inside the engine
// keep running from one iteration to the next.
struct Engine {
    HeadphoneEngine* e = headp_process_init(nullptr, 48000, 2, kFrames);
    std::vector<float> a = testsig::noise(kFrames, 1, 3000.0f);
    std::vector<float> b = testsig::noise(kFrames, 2, 3000.0f);
    ~Engine() { headp_process_exit(e); }
    // Plane k of the engine's work area, each kFrames floats long, so w(3) starts at float 768.
    // Neighbouring planes touch, which lets one memset from w(0) clear planes 0 and 1 together.
    float* w(int k) { return e->work + static_cast<size_t>(k) * kFrames; }
    // The tone and front cases write their results back into planes 3 and 4, so without this copy
    // each iteration would process the output of the one before. The copy is inside the timed loop
    // for plain and fused forms alike and adds the same cost to both.
    void refill() {
        memcpy(w(3), a.data(), kFrames * sizeof(float));
        memcpy(w(4), b.data(), kFrames * sizeof(float));
    }
};

void BM_ToneChainPlain(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    for (auto _ : state) {
        g.refill();
        // The arguments run input, output, input, output, one pair for each channel. The six
        // sections pass the block back and forth between planes 3/4 and a spare pair, so every
        // second call lands in 3/4 and the chain ends there, where the skewed form leaves its
        // result too.
        iir_filter_twochan(e->shelf_300_a, g.w(3), g.w(5), g.w(4), g.w(6));
        iir_filter_twochan(e->definition_shelf, g.w(5), g.w(3), g.w(6), g.w(4));
        iir_filter_twochan(e->shelf_300_b, g.w(3), g.w(7), g.w(4), g.w(8));
        iir_filter_twochan(e->shelf_1500, g.w(7), g.w(3), g.w(8), g.w(4));
        iir_filter_twochan(e->shelf_300_c, g.w(3), g.w(7), g.w(4), g.w(8));
        iir_filter_twochan(e->shelf_800, g.w(7), g.w(3), g.w(8), g.w(4));
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_ToneChainPlain);

void BM_ToneChainSkewed(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    // The order must match the sequence of calls in BM_ToneChainPlain, or the two benchmarks would
    // no longer run the same chain.
    IirFilter* const tone[6] = {e->shelf_300_a, e->definition_shelf, e->shelf_300_b,
                                e->shelf_1500,  e->shelf_300_c,      e->shelf_800};
    for (auto _ : state) {
        g.refill();
        // Input and output are the same planes, so the cascade runs in place and needs no spare
        // pair.
        sur::cascade_twochan(tone, 6, g.w(3), g.w(4), g.w(3), g.w(4), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_ToneChainSkewed);

void BM_ReflectionsPlain(benchmark::State& state) {
    Engine g;
    for (auto _ : state) {
        g.refill();
        // Clears planes 0 and 1 in one call, 2 * 256 floats or 2048 bytes. The bank benchmark does
        // the same, so the comparison stays even.
        memset(g.w(0), 0, 2 * kFrames * sizeof(float));
        ER_pro(g.e, g.w(3), g.w(0), g.w(7), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_ReflectionsPlain);

void BM_ReflectionsBank(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    bool right[HEADP_REFLECTIONS];
    float direct[HEADP_REFLECTIONS], diffused[HEADP_REFLECTIONS];
    // These tables are filled once, outside the timed loop. An azimuth of exactly 0 counts as
    // right. The diffused gain is multiplied in double and rounded to float once, because a float
    // product with 0.6f could differ in the last bit; a gain of 0.5 gives 0.25 direct and 0.3
    // diffused.
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        right[i] = sur::kReflections[i].azimuth_deg >= 0.0f;
        direct[i] = 0.5f * sur::kReflections[i].gain;
        diffused[i] = static_cast<float>(static_cast<double>(sur::kReflections[i].gain) * 0.6);
    }
    for (auto _ : state) {
        g.refill();
        memset(g.w(0), 0, 2 * kFrames * sizeof(float));
        sur::reflection_bank(e->reflection_delay, e->interaural_delay, e->reflection_allpass, right,
                             direct, diffused, g.w(3), g.w(4), g.w(0), g.w(1), g.w(7), 15 * kFrames,
                             kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_ReflectionsBank);

// The front of the graph: input gain, highpass, mid/side sections and the
// recombination, plain and in one loop.
void BM_FrontPlain(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    for (auto _ : state) {
        g.refill();
        // Planes 10 and 11 are used twice: they hold the scaled input until the highpass has read
        // it, and are then overwritten for the mid/side sections. The calls therefore cannot be
        // reordered. The result returns to planes 3 and 4.
        headp_mul_neon(g.w(3), g.w(10), g.w(4), g.w(11), e->input_gain, kFrames);
        iir_filter_twochan(e->highpass_60, g.w(10), g.w(5), g.w(11), g.w(6));
        headp_add_neon(g.w(5), g.w(10), g.w(6), g.w(11), kFrames);
        sur::mid_side_sections(e->lowpass_300, e->shelf_200, e->peak_7000, e->side_peak, g.w(10),
                               g.w(11), g.w(9), g.w(7), g.w(8), kFrames);
        headp_mul_add_neon(g.w(7), g.w(3), g.w(8), g.w(4), e->mid_gain, e->space_gain, kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_FrontPlain);

// Argument: 1 with the loop's staging room (the engine's form), 0 without.
void BM_FrontFused(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    float* const stage = state.range(0) ? g.w(10) : nullptr;
    for (auto _ : state) {
        g.refill();
        sur::front_sections(e->highpass_60, e->lowpass_300, e->shelf_200, e->peak_7000,
                            e->side_peak, e->input_gain, e->mid_gain, e->space_gain, g.w(3), g.w(4),
                            g.w(9), kFrames, stage);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_FrontFused)->Arg(0)->Arg(1);

// Comb on the middle band, band sums and the reflections' low-pass.
void BM_BandSumPlain(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    for (auto _ : state) {
        g.refill();
        xt_delay_filter(e->crossfeed_delay, g.w(5), g.w(6), kFrames);
        // The sums in planes 7 and 8 must be complete before the low-pass reads them, since its
        // output overwrites planes 5 and 6, which the sums still need.
        headp_add3_neon(g.w(3), g.w(4), g.w(5), g.w(6), g.w(7), g.w(8), kFrames);
        iir_filter_twochan(e->lowpass_5500, g.w(7), g.w(5), g.w(8), g.w(6));
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_BandSumPlain);

void BM_BandSumFused(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    for (auto _ : state) {
        g.refill();
        sur::band_sum_lowpass(e->crossfeed_delay, e->lowpass_5500, g.w(3), g.w(4), g.w(5), g.w(6),
                              g.w(7), g.w(8), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_BandSumFused);

// The tone chain with the reflections mixed in, the output scale and the
// bass harmonics, plain and in one pass.
void BM_TonePassPlain(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    IirFilter* const tone[6] = {e->shelf_300_a, e->definition_shelf, e->shelf_300_b,
                                e->shelf_1500,  e->shelf_300_c,      e->shelf_800};
    for (auto _ : state) {
        g.refill();
        // The harmonics wait in plane 2 until the last call. The reflections are mixed in before
        // the cascade and so pass through the tone filters, while the harmonics join after it and
        // do not.
        harmonic_generation(e->harmonics, g.w(9), g.w(2));
        headp_mul_add2_neon(g.w(0), g.w(3), g.w(1), g.w(4), e->reflection_gain, kFrames);
        sur::cascade_twochan(tone, 6, g.w(3), g.w(4), g.w(3), g.w(4), kFrames);
        headp_mul_add3_neon(g.w(3), g.w(4), g.w(2), 0.21f, e->bass_gain, kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_TonePassPlain);

// Argument: 1 with the pass's staging room (the engine's form), 0 without.
void BM_TonePassFused(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    IirFilter* const tone[6] = {e->shelf_300_a, e->definition_shelf, e->shelf_300_b,
                                e->shelf_1500,  e->shelf_300_c,      e->shelf_800};
    float* const stage = state.range(0) ? g.w(10) : nullptr;
    for (auto _ : state) {
        g.refill();
        sur::tone_chain_harmonics(tone, 6, g.w(3), g.w(4), g.w(0), g.w(1), e->reflection_gain,
                                  e->harmonics, g.w(9), g.w(2), 0.21f, e->bass_gain, kFrames,
                                  stage);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_TonePassFused)->Arg(0)->Arg(1);

// The front and the crossover with its band sum: argument 0 as two passes
// (the front with its staging room), 1 in one loop where the processor has
// eight-lane vectors (otherwise the two passes again).
void BM_FrontCrossover(benchmark::State& state) {
    Engine g;
    HeadphoneEngine* e = g.e;
    for (auto _ : state) {
        g.refill();
        // With argument 0 the test stops at its first half and the one-loop form is not called.
        // With argument 1 a true result means the work is done, and a false one falls through to
        // the two passes. That fallback starts from the same planes and filter states, so it
        // relies on a refused call having changed neither.
        if (!state.range(0) ||
            !sur::front_band_sum(e->highpass_60, e->lowpass_300, e->shelf_200, e->peak_7000,
                                 e->side_peak, e->input_gain, e->mid_gain, e->space_gain, g.w(3),
                                 g.w(4), g.w(9), e->band_low, e->band_mid, e->band_high,
                                 e->crossfeed_delay, e->lowpass_5500, g.w(11), kFrames)) {
            sur::front_sections(e->highpass_60, e->lowpass_300, e->shelf_200, e->peak_7000,
                                e->side_peak, e->input_gain, e->mid_gain, e->space_gain, g.w(3),
                                g.w(4), g.w(9), kFrames, g.w(17));
            sur::crossover_band_sum(e->band_low, e->band_mid, e->band_high, e->crossfeed_delay,
                                    e->lowpass_5500, g.w(3), g.w(4), g.w(11), kFrames);
        }
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_FrontCrossover)->Arg(0)->Arg(1);

}  // namespace
