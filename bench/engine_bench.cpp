// Whole-engine cost through the public entry points, beside a plain float
// crossfeed (bs2b) on the same signal as a yardstick, and the memory of one
// instance of each engine.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "quorl_surround.h"
#include "support/alloc_guard.h"

#if defined(SUR_HAVE_BS2B)
#include <bs2b/bs2b.h>
#endif

namespace {

// Music-like stereo material: a bass line, decaying percussive noise and a
// partly correlated upper band, so every path of the engines works.
std::vector<int16_t> material(int32_t rate, size_t frames) {
    std::vector<int16_t> v(2 * frames);
    uint32_t s = 12345;
    double phase = 0.0, env = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        s = s * 1664525u + 1013904223u;
        const double noise = static_cast<int32_t>(s >> 8 & 0xffff) - 32768;
        if (i % static_cast<size_t>(rate / 4) == 0) env = 1.0;
        env *= 0.9995;
        phase += 2.0 * 3.141592653589793 * 55.0 / rate;
        const double bass =
            9000.0 *
            (phase - static_cast<int64_t>(phase / 6.283185307179586) * 6.283185307179586 < 3.14159
                 ? 1
                 : -1) *
            0.5;
        const double l = bass + 0.25 * noise * env + 0.05 * noise;
        const double r = bass * 0.8 - 0.2 * noise * env + 0.04 * noise;
        v[2 * i] = static_cast<int16_t>(l);
        v[2 * i + 1] = static_cast<int16_t>(r);
    }
    return v;
}

constexpr size_t kSignalFrames = 1 << 16;

// Seconds per stereo frame (printed with an SI prefix: "42n" is 42 ns).
void set_time_per_frame(benchmark::State& state, int32_t frames) {
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The block of `frames` frames of `in` at pos through h into out; pos moves
// on, back to the start when fewer frames are left.
void next_block(EffectHandle* h, const std::vector<int16_t>& in, size_t& pos, int16_t* out,
                int32_t frames) {
    if (pos + 2 * static_cast<size_t>(frames) > in.size()) pos = 0;
    surround_pro_in_out(h, in.data() + pos, out, 2 * frames);
    pos += 2 * static_cast<size_t>(frames);
}

// One instance of engine `mode` over `in` in blocks of `frames` frames, a
// block an iteration; frames as the items processed.
void run_engine(benchmark::State& state, const std::vector<int16_t>& in, int32_t rate,
                int32_t frames, int32_t mode) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    EffectHandle* h = process_init(nullptr, rate, 2, frames, mode);
    size_t pos = 0;
    for (auto _ : state) {
        next_block(h, in, pos, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    process_exit(h);
    state.SetItemsProcessed(state.iterations() * frames);
}

void engine(benchmark::State& state, int32_t mode) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    run_engine(state, material(rate, kSignalFrames), rate, frames, mode);
    set_time_per_frame(state, frames);
}

void Headphone(benchmark::State& state) { engine(state, 1); }
void Speaker(benchmark::State& state) { engine(state, 0); }

void engine_args(benchmark::internal::Benchmark* b) {
    for (int rate : {44100, 48000, 96000})
        for (int frames : {128, 256, 480, 1024}) b->Args({rate, frames});
}

BENCHMARK(Headphone)->Apply(engine_args);
BENCHMARK(Speaker)->Apply(engine_args);

// Cost per block in digital silence that follows signal, relative to the
// cost during the signal (decaying recursive states must not slow down):
// 3 s of signal are processed untimed, then each iteration times one block
// of signal on one instance and one block of silence on a twin that has
// been silent for up to 20 s.
void silence_after_signal(benchmark::State& state, int32_t mode) {
    const int32_t rate = 48000, frames = 256;
    const std::vector<int16_t> in = material(rate, kSignalFrames);
    const std::vector<int16_t> silence(2 * frames, 0);
    std::vector<int16_t> out(2 * frames);
    EffectHandle* loud = process_init(nullptr, rate, 2, frames, mode);
    EffectHandle* quiet = process_init(nullptr, rate, 2, frames, mode);
    size_t pos = 0;
    auto signal_block = [&](EffectHandle* h) { next_block(h, in, pos, out.data(), frames); };
    for (int b = 0; b < 3 * rate / frames; ++b) {
        signal_block(loud);
        signal_block(quiet);
    }
    const int silent_blocks = 20 * rate / frames;
    double signal_ns = 0, silence_ns = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        signal_block(loud);
        auto t1 = std::chrono::steady_clock::now();
        surround_pro_in_out(quiet, silence.data(), out.data(), 2 * frames);
        auto t2 = std::chrono::steady_clock::now();
        signal_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        silence_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
        if (++blocks % silent_blocks == 0) {  // start another 3 s + 20 s cycle
            for (int b = 0; b < 3 * rate / frames; ++b) signal_block(quiet);
        }
        benchmark::DoNotOptimize(out.data());
    }
    process_exit(loud);
    process_exit(quiet);
    state.counters["silence_over_signal"] = silence_ns / signal_ns;
}
void HeadphoneSilence(benchmark::State& state) { silence_after_signal(state, 1); }
void SpeakerSilence(benchmark::State& state) { silence_after_signal(state, 0); }
BENCHMARK(HeadphoneSilence)->Iterations(20 * 48000 / 256);
BENCHMARK(SpeakerSilence)->Iterations(20 * 48000 / 256);

// N instances on N threads: items_per_second is the total over threads, so
// perfect scaling multiplies the one-thread figure by N.
void threaded(benchmark::State& state, int32_t mode) {
    const int32_t rate = 48000, frames = 256;
    static const std::vector<int16_t> in = material(rate, kSignalFrames);
    run_engine(state, in, rate, frames, mode);
}
void HeadphoneThreads(benchmark::State& state) { threaded(state, 1); }
void SpeakerThreads(benchmark::State& state) { threaded(state, 0); }
BENCHMARK(HeadphoneThreads)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(SpeakerThreads)->ThreadRange(1, 16)->UseRealTime();

#if defined(SUR_HAVE_BS2B)
void Bs2bCrossfeed(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    const int32_t frames = static_cast<int32_t>(state.range(1));
    const std::vector<int16_t> in = material(rate, kSignalFrames);
    std::vector<float> f(in.begin(), in.end()), block(2 * static_cast<size_t>(frames));
    t_bs2bdp b = bs2b_open();
    bs2b_set_srate(b, rate);
    bs2b_set_level(b, BS2B_DEFAULT_CLEVEL);
    size_t pos = 0;
    for (auto _ : state) {
        if (pos + block.size() > f.size()) pos = 0;
        // The same conversion work the engines do: 16-bit in, float, back.
        for (size_t i = 0; i < block.size(); ++i) block[i] = f[pos + i];
        bs2b_cross_feed_f(b, block.data(), frames);
        pos += block.size();
        benchmark::DoNotOptimize(block.data());
    }
    bs2b_close(b);
    state.SetItemsProcessed(state.iterations() * frames);
    set_time_per_frame(state, frames);
}
BENCHMARK(Bs2bCrossfeed)->Apply(engine_args);
#endif

}  // namespace

// ---- memory of one instance -------------------------------------------
// The bytes the library holds, through the executable's calloc
// (tests/support/alloc_guard.cpp), once one instance is built.
namespace {
void InstanceMemory(benchmark::State& state) {
    const int32_t mode = static_cast<int32_t>(state.range(0));
    const int32_t rate = static_cast<int32_t>(state.range(1));
    size_t bytes = 0;
    for (auto _ : state) {
        alloc_guard::reset();
        alloc_guard::arm(0, static_cast<size_t>(-1));
        EffectHandle* h = process_init(nullptr, rate, 2, 256, mode);
        alloc_guard::disarm();
        bytes = alloc_guard::live_bytes();
        process_exit(h);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(InstanceMemory)->Args({1, 48000})->Args({0, 48000})->Args({1, 192000})->Args({0, 192000});
}  // namespace

// Console output plus, at the end, each engine's cost relative to the
// crossfeed on the same rate and block size: the median over repetitions
// (--benchmark_repetitions), which other work on the machine disturbs less
// than a single run.
namespace {
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("time_per_frame");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                runs_[r.benchmark_name()].push_back(it->second.value * 1e9);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> cost_;
        for (auto& [name, v] : runs_) {
            std::sort(v.begin(), v.end());
            const size_t m = v.size() / 2;
            cost_[name] = v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
        }
        bool header = false;
        for (const auto& [name, ns] : cost_) {
            const size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            const std::string engine = name.substr(0, slash), args = name.substr(slash);
            if (engine != "Headphone" && engine != "Speaker") continue;
            auto ref = cost_.find("Bs2bCrossfeed" + args);
            if (ref == cost_.end()) continue;
            if (!header) {
                printf("\n%-28s %12s %12s %8s\n", "engine/rate/frames", "ns/frame", "bs2b ns",
                       "ratio");
                header = true;
            }
            printf("%-28s %12.2f %12.2f %8.2f\n", name.c_str(), ns, ref->second, ns / ref->second);
        }
    }

private:
    std::map<std::string, std::vector<double>> runs_;
};
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
