// The streaming layer against direct block calls: its overhead at the
// internal block of 256 frames, the cost per frame for host calls of 1, 32,
// 256 and 1024 frames, the float path, and the memory of one stream. The
// "frame" counter is the time per stereo frame. Argument 0 of each case is
// the engine (1 headphone, 0 speaker).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "../tests/support/signals.h"
#include "quorl_stream.h"
#include "quorl_surround.h"

namespace {

const int32_t kRate = 48000;
const int32_t kBlock = 256;
const int32_t kFrames = 8192;  // frames per iteration

void per_frame(benchmark::State& state, int64_t frames) {
    state.counters["frame"] = benchmark::Counter(
        static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times one pass; `fastest` keeps the quickest (robust to a busy machine).
template <typename Pass>
void timed(double& fastest, Pass pass) {
    const auto t0 = std::chrono::steady_clock::now();
    pass();
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    fastest = std::min(fastest, std::chrono::duration<double, std::nano>(t1 - t0).count());
}

void fastest_counter(benchmark::State& state, double fastest) {
    state.counters["fastest_frame_ns"] = fastest / kFrames;
}

std::vector<int16_t> material() { return testsig::pcm_noise(2 * kFrames, 5, 12000); }

QuorlStream* stream(int32_t engine) {
    QuorlStreamConfig c{};
    c.sample_rate = kRate;
    c.channels = 2;
    c.engine = engine;
    c.block_frames = kBlock;
    return quorl_stream_create(&c);
}

// The library itself, one whole block per call.
void BM_DirectBlocks(benchmark::State& state) {
    const int32_t engine = static_cast<int32_t>(state.range(0));
    EffectHandle* h = process_init(nullptr, kRate, 2, kBlock, engine);
    const std::vector<int16_t> in = material();
    std::vector<int16_t> out(in.size());
    double fastest = 1e30;
    for (auto _ : state) {
        timed(fastest, [&] {
            for (int32_t at = 0; at < kFrames; at += kBlock)
                surround_pro_in_out(h, in.data() + 2 * at, out.data() + 2 * at, 2 * kBlock);
        });
    }
    per_frame(state, kFrames);
    fastest_counter(state, fastest);
    process_exit(h);
}
BENCHMARK(BM_DirectBlocks)->Arg(1)->Arg(0);

// The stream called with `range(1)` frames at a time, 16-bit.
void BM_StreamS16(benchmark::State& state) {
    QuorlStream* s = stream(static_cast<int32_t>(state.range(0)));
    const int32_t call = static_cast<int32_t>(state.range(1));
    const std::vector<int16_t> in = material();
    std::vector<int16_t> out(in.size());
    double fastest = 1e30;
    for (auto _ : state) {
        timed(fastest, [&] {
            for (int32_t at = 0; at < kFrames; at += call)
                quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, call);
        });
    }
    per_frame(state, kFrames);
    fastest_counter(state, fastest);
    quorl_stream_destroy(s);
}
BENCHMARK(BM_StreamS16)->ArgsProduct({{1, 0}, {1, 32, 256, 1024}});

// The same through the float path.
void BM_StreamF32(benchmark::State& state) {
    QuorlStream* s = stream(static_cast<int32_t>(state.range(0)));
    const int32_t call = static_cast<int32_t>(state.range(1));
    const std::vector<int16_t> pcm = material();
    std::vector<float> in(pcm.size()), out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) in[i] = pcm[i] / 32768.0f;
    double fastest = 1e30;
    for (auto _ : state) {
        timed(fastest, [&] {
            for (int32_t at = 0; at < kFrames; at += call)
                quorl_stream_process_f32(s, in.data() + 2 * at, out.data() + 2 * at, call);
        });
    }
    per_frame(state, kFrames);
    fastest_counter(state, fastest);
    quorl_stream_destroy(s);
}
BENCHMARK(BM_StreamF32)->ArgsProduct({{1, 0}, {1, 32, 256, 1024}});

// A control change every 100 ms (each spends 80 ms crossfading two states).
void BM_StreamChanging(benchmark::State& state) {
    QuorlStream* s = stream(static_cast<int32_t>(state.range(0)));
    const std::vector<int16_t> in = material();
    std::vector<int16_t> out(in.size());
    int64_t done = 0;
    double value = 0.0;
    for (auto _ : state) {
        for (int32_t at = 0; at < kFrames; at += kBlock) {
            if ((done += kBlock) % (kRate / 10) < kBlock) {
                value = 1.0 - value;
                quorl_stream_set_space(s, value);
            }
            quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, kBlock);
        }
        benchmark::ClobberMemory();
    }
    per_frame(state, kFrames);
    quorl_stream_destroy(s);
}
BENCHMARK(BM_StreamChanging)->Arg(1)->Arg(0);

// The overhead of the stream over direct block calls, robust to a busy
// machine: each iteration times one pass of the library and one of the
// stream (16-bit, calls of the internal block) back to back, and the
// counters keep the fastest pass of each.
void BM_StreamOverhead(benchmark::State& state) {
    const int32_t engine = static_cast<int32_t>(state.range(0));
    EffectHandle* h = process_init(nullptr, kRate, 2, kBlock, engine);
    QuorlStream* s = stream(engine);
    const std::vector<int16_t> in = material();
    std::vector<int16_t> out(in.size());
    double direct = 1e30, streamed = 1e30;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t at = 0; at < kFrames; at += kBlock)
            surround_pro_in_out(h, in.data() + 2 * at, out.data() + 2 * at, 2 * kBlock);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        for (int32_t at = 0; at < kFrames; at += kBlock)
            quorl_stream_process_s16(s, in.data() + 2 * at, out.data() + 2 * at, kBlock);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        direct = std::min(direct, std::chrono::duration<double, std::nano>(t1 - t0).count());
        streamed = std::min(streamed, std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    state.counters["direct_frame_ns"] = direct / kFrames;
    state.counters["stream_frame_ns"] = streamed / kFrames;
    state.counters["overhead_percent"] = 100.0 * (streamed / direct - 1.0);
    quorl_stream_destroy(s);
    process_exit(h);
}
BENCHMARK(BM_StreamOverhead)->Arg(1)->Arg(0)->Iterations(400);

// Heap bytes of one stream (both engines, buffers, state tapes) and of one
// library instance, as counters; the timing is that of creation.
void BM_StreamMemory(benchmark::State& state) {
    const int32_t rate = static_cast<int32_t>(state.range(0));
    size_t stream_bytes = 0, handle_bytes = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        QuorlStreamConfig c{};
        c.sample_rate = rate;
        c.channels = 2;
        c.engine = 1;
        c.block_frames = kBlock;
        QuorlStream* s = quorl_stream_create(&c);
        stream_bytes = mallinfo2().uordblks - before;
        const size_t middle = mallinfo2().uordblks;
        EffectHandle* h = process_init(nullptr, rate, 2, kBlock, 1);
        handle_bytes = mallinfo2().uordblks - middle;
        process_exit(h);
        quorl_stream_destroy(s);
    }
    state.counters["stream_bytes"] = static_cast<double>(stream_bytes);
    state.counters["headphone_instance_bytes"] = static_cast<double>(handle_bytes);
}
BENCHMARK(BM_StreamMemory)->Arg(48000)->Arg(192000);

}  // namespace
