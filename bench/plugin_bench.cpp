// Cost of one plugin instance per stereo frame, LV2 and LADSPA, loaded as a
// host loads them, at the block sizes hosts use, beside the library's block
// entry on the same signal (256-frame blocks, the plugins' internal block).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "quorl_surround.h"

namespace {

constexpr uint32_t kSignalFrames = 1 << 15;
constexpr int kRate = 48000;

struct Signal {
    std::vector<int16_t> pcm;
    std::vector<float> left, right;
};

const Signal& signal() {
    static const Signal s = [] {
        Signal x;
        x.pcm.resize(2 * kSignalFrames);
        x.left.resize(kSignalFrames);
        x.right.resize(kSignalFrames);
        uint32_t seed = 99;
        for (uint32_t i = 0; i < kSignalFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
            const double t = static_cast<double>(i) / kRate;
            const double l = 9000.0 * std::sin(2 * M_PI * 110.0 * t) + 6000.0 * noise;
            const double r = 7000.0 * std::sin(2 * M_PI * 330.0 * t) - 5000.0 * noise;
            x.pcm[2 * i] = static_cast<int16_t>(l);
            x.pcm[2 * i + 1] = static_cast<int16_t>(r);
            x.left[i] = x.pcm[2 * i] / 32768.0f;
            x.right[i] = x.pcm[2 * i + 1] / 32768.0f;
        }
        return x;
    }();
    return s;
}

void set_time_per_frame(benchmark::State& state, double frames_per_iteration) {
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void* module(const char* path) {
    void* m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) std::fprintf(stderr, "%s\n", dlerror());
    return m;
}

// The library's block entry, 256-frame blocks.
void library(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const Signal& s = signal();
    EffectHandle* h = process_init(nullptr, kRate, 2, 256, mode);
    std::vector<int16_t> out(512);
    uint32_t at = 0;
    for (auto _ : state) {
        surround_pro_in_out(h, s.pcm.data() + 2 * at, out.data(), 512);
        benchmark::DoNotOptimize(out.data());
        at = (at + 256) % kSignalFrames;
    }
    process_exit(h);
    set_time_per_frame(state, 256);
}

// Connects a new instance's controls and outputs, activates it, runs it over
// the signal in `block`-frame calls while the state asks, and cleans it up.
// The same calls for both interfaces.
template <typename Descriptor, typename Handle>
void run_instance(benchmark::State& state, const Descriptor* d, Handle h, uint32_t block) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    float controls[5] = {static_cast<float>(mode), 0.4902f, 0.4609f, 0.5f, 1.0f};
    float latency = 0.0f;
    for (uint32_t i = 0; i < 5; ++i) d->connect_port(h, 4 + i, &controls[i]);
    d->connect_port(h, 9, &latency);
    d->activate(h);
    const Signal& s = signal();
    std::vector<float> ol(block), orr(block);
    d->connect_port(h, 2, ol.data());
    d->connect_port(h, 3, orr.data());
    uint32_t at = 0;
    for (auto _ : state) {
        d->connect_port(h, 0, const_cast<float*>(s.left.data() + at));
        d->connect_port(h, 1, const_cast<float*>(s.right.data() + at));
        d->run(h, block);
        benchmark::DoNotOptimize(ol.data());
        at = (at + block) % (kSignalFrames - block);
    }
    d->cleanup(h);
    set_time_per_frame(state, block);
}

// The descriptor function `symbol` of the plugin module at `path`; none,
// and the benchmark skipped with `error`, when the module does not load.
template <typename Function>
Function descriptor_function(benchmark::State& state, const char* path, const char* symbol,
                             const char* error) {
    void* m = module(path);
    if (m == nullptr) {
        state.SkipWithError(error);
        return nullptr;
    }
    return reinterpret_cast<Function>(dlsym(m, symbol));
}

void lv2(benchmark::State& state) {
    auto entry = descriptor_function<LV2_Descriptor_Function>(
        state, QUORL_LV2_MODULE, "lv2_descriptor", "cannot load the LV2 plugin");
    if (entry == nullptr) return;
    const LV2_Descriptor* d = entry(0);
    run_instance(state, d, d->instantiate(d, kRate, "/", nullptr),
                 static_cast<uint32_t>(state.range(1)));
}

void ladspa(benchmark::State& state) {
    auto entry = descriptor_function<LADSPA_Descriptor_Function>(
        state, QUORL_LADSPA_MODULE, "ladspa_descriptor", "cannot load the LADSPA plugin");
    if (entry == nullptr) return;
    const LADSPA_Descriptor* d = entry(0);
    run_instance(state, d, d->instantiate(d, kRate), static_cast<uint32_t>(state.range(1)));
}

// Mode 1 headphone, 0 speaker; host blocks of 64 (low-latency JACK/PipeWire),
// 256, 1024 (PipeWire's default quantum) and 4096 frames.
BENCHMARK(library)->ArgName("mode")->Arg(1)->Arg(0);
BENCHMARK(lv2)->ArgNames({"mode", "block"})->ArgsProduct({{1, 0}, {64, 256, 1024, 4096}});
BENCHMARK(ladspa)->ArgNames({"mode", "block"})->ArgsProduct({{1, 0}, {256, 1024}});

}  // namespace

BENCHMARK_MAIN();
