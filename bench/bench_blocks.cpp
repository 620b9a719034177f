// Cost per frame of the delay, allpass, limiter, soft clipper and harmonic
// generator blocks at the engines' 256-frame block size. The "frame" counter
// is the time per stereo frame (per sample for the mono generator).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "../tests/support/signals.h"
#include "delay/delay_line.h"
#include "dynamics/dynamics.h"

namespace {

const int32_t kFrames = 256;

void per_frame(benchmark::State& state) {
    state.counters["frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Planes {
    std::vector<float> a = testsig::noise(kFrames, 1, 30000.0f);
    std::vector<float> b = testsig::noise(kFrames, 2, 30000.0f);
    std::vector<float> ya = std::vector<float>(kFrames);
    std::vector<float> yb = std::vector<float>(kFrames);
};

// The comb and the limiter work in place; each block starts from the same
// input (the two 1 KiB copies are part of the figure).
void BM_Comb(benchmark::State& state) {
    Planes p;
    DelayLine* line = delay_init(nullptr, 0.77f, 0.6f, 48000);  // 37 samples
    for (auto _ : state) {
        memcpy(p.ya.data(), p.a.data(), kFrames * sizeof(float));
        memcpy(p.yb.data(), p.b.data(), kFrames * sizeof(float));
        xt_delay_filter(line, p.ya.data(), p.yb.data(), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
    delay_free(line);
}
BENCHMARK(BM_Comb);

void BM_Allpass(benchmark::State& state) {
    Planes p;
    AllpassFilter* f = allpass_filter_init(nullptr, static_cast<int32_t>(state.range(0)), 0.7f);
    for (auto _ : state) {
        ap_filter_twochan(f, p.a.data(), p.ya.data(), p.b.data(), p.yb.data(), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
    allpass_filter_exit(f);
}
BENCHMARK(BM_Allpass)->Arg(1)->Arg(13);

// Both channels through one line, as the engines call it; the argument is
// the delay in samples (shorter and longer than the block).
void BM_BlockDelay(benchmark::State& state) {
    Planes p;
    DelayLine* line = delay_init(nullptr, static_cast<float>(state.range(0)), 0.5f, 1000);
    for (auto _ : state) {
        delay_pro(line, p.a.data(), p.ya.data(), kFrames, 1);
        delay_pro(line, p.b.data(), p.yb.data(), kFrames, 2);
        benchmark::ClobberMemory();
    }
    per_frame(state);
    delay_free(line);
}
BENCHMARK(BM_BlockDelay)->Arg(37)->Arg(600);

void BM_ScaledBlockDelay(benchmark::State& state) {
    Planes p;
    DelayLine* line = spk_delay_init(nullptr, static_cast<float>(state.range(0)), 0.5f, 1000);
    for (auto _ : state) {
        spk_delay_pro(line, p.a.data(), p.ya.data(), kFrames, 1);
        spk_delay_pro(line, p.b.data(), p.yb.data(), kFrames, 2);
        benchmark::ClobberMemory();
    }
    per_frame(state);
    spk_delay_free(line);
}
BENCHMARK(BM_ScaledBlockDelay)->Arg(37)->Arg(600);

void BM_Limiter(benchmark::State& state) {
    Planes p;
    DrcLimiter* d = drc_limiter_init(nullptr, -0.5f, 48000);
    for (auto _ : state) {
        memcpy(p.ya.data(), p.a.data(), kFrames * sizeof(float));
        memcpy(p.yb.data(), p.b.data(), kFrames * sizeof(float));
        drc_limiter(d, p.ya.data(), p.yb.data(), kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
    drc_exit(d);
}
BENCHMARK(BM_Limiter);

void BM_SoftClip(benchmark::State& state) {
    const std::vector<float> in = testsig::noise(2 * kFrames, 3, 45000.0f);
    std::vector<float> out(2 * kFrames);
    for (auto _ : state) {
        MP_enhance(out.data(), in.data(), 2.4414063e-05f, 16384.0f, kFrames);
        benchmark::ClobberMemory();
    }
    per_frame(state);
}
BENCHMARK(BM_SoftClip);

void BM_HarmonicGenerator(benchmark::State& state) {
    Planes p;
    HarmonicGenerator* h = harm_gener_init(nullptr, 48000, kFrames);
    for (auto _ : state) {
        if (state.range(0))
            spk_harmonic_generation(h, p.a.data(), p.ya.data());
        else
            harmonic_generation(h, p.a.data(), p.ya.data());
        benchmark::ClobberMemory();
    }
    per_frame(state);
    harm_gener_exit(h);
}
BENCHMARK(BM_HarmonicGenerator)->ArgName("speaker")->Arg(0)->Arg(1);

}  // namespace
