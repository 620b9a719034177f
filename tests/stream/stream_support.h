// Shared helpers of the stream tests: reference runs of the block entry,
// stream runs with a call pattern, test signals.
#ifndef QUORL_TEST_STREAM_SUPPORT_H
#define QUORL_TEST_STREAM_SUPPORT_H

#include <math.h>
#include <stdint.h>

#include <vector>

#include "quorl_stream.h"
#include "quorl_surround.h"
#include "support/signals.h"

namespace streamtest {

// Frames per call: a fixed size, or random sizes 0..max_random (0 included).
struct Pattern {
    const char* name;
    int32_t size;        // > 0: every call this size; 0: random
    int32_t max_random;  // for random calls
};

// Calls `process` with the pattern until `frames` frames are done.
template <typename Process>
void drive(Process process, int64_t frames, const Pattern& p, uint64_t seed) {
    testsig::Rng rng(seed);
    int64_t done = 0;
    while (done < frames) {
        int64_t k = p.size > 0 ? p.size : static_cast<int64_t>(rng.next() % (p.max_random + 1u));
        if (k > frames - done) k = frames - done;
        process(done, static_cast<int32_t>(k));
        done += k;
    }
}

// Controls set before the first block, in both the library and the stream.
struct Settings {
    bool set;
    double space, bass, definition;
};

// The library's output on whole blocks of `block` frames (interleaved
// stereo, a whole number of blocks).
inline std::vector<int16_t> reference(const std::vector<int16_t>& in, int32_t rate, int32_t mode,
                                      int32_t block, const Settings& s) {
    EffectHandle* h = process_init(nullptr, rate, 2, block, mode);
    if (s.set) {
        set_space(h, s.space);
        set_bass(h, s.bass);
        set_defintion(h, s.definition);
    }
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += 2 * static_cast<size_t>(block))
        surround_pro_in_out(h, in.data() + i, out.data() + i, 2 * block);
    process_exit(h);
    return out;
}

inline QuorlStream* make_stream(int32_t rate, int32_t engine, int32_t block, int32_t latency_mode,
                                int32_t channels = 2) {
    QuorlStreamConfig c{};
    c.sample_rate = rate;
    c.channels = channels;
    c.engine = engine;
    c.block_frames = block;
    c.latency_mode = latency_mode;
    return quorl_stream_create(&c);
}

inline void apply(QuorlStream* st, const Settings& s) {
    if (!s.set) return;
    quorl_stream_set_space(st, s.space);
    quorl_stream_set_bass(st, s.bass);
    quorl_stream_set_definition(st, s.definition);
}

// Music-like stereo test material: a bass tone, a mid tone and noise, loud
// enough to reach the limiter now and then.
inline std::vector<int16_t> music(int64_t frames, int32_t rate, uint64_t seed) {
    testsig::Rng r(seed);
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double bass = 9000.0 * sin(2.0 * 3.141592653589793 * 70.0 * t);
        const double mid = 5000.0 * sin(2.0 * 3.141592653589793 * 660.0 * t);
        v[2 * i] = static_cast<int16_t>(lrint(bass + mid) + r.range(4000));
        v[2 * i + 1] = static_cast<int16_t>(lrint(bass - 0.5 * mid) + r.range(4000));
    }
    return v;
}

}  // namespace streamtest

#endif
