// Drives an engine's block entry over a whole interleaved signal.
#ifndef SUR_TEST_ENGINE_RUNNER_H
#define SUR_TEST_ENGINE_RUNNER_H

#include <stdint.h>

#include <functional>
#include <vector>

#include "support/signals.h"

namespace testsig {

// Processes `in` (interleaved stereo) in blocks of `frames` frames; the last
// block may be short. `before_block(k)` runs before block k.
template <typename Engine>
std::vector<int16_t> run_blocks(Engine* engine,
                                void (*entry)(Engine*, const int16_t*, int16_t*, int32_t),
                                const std::vector<int16_t>& in, int32_t frames,
                                const std::function<void(int)>& before_block = {}) {
    std::vector<int16_t> out(in.size());
    int block = 0;
    for (size_t start = 0; start < in.size(); start += 2 * static_cast<size_t>(frames), ++block) {
        if (before_block) before_block(block);
        const size_t rest = in.size() - start;
        const size_t count =
            rest < 2 * static_cast<size_t>(frames) ? rest : 2 * static_cast<size_t>(frames);
        // Exact-size copies, so that any access beyond count is caught by
        // the sanitizers.
        std::vector<int16_t> block_in(in.begin() + start, in.begin() + start + count);
        std::vector<int16_t> block_out(count);
        entry(engine, block_in.data(), block_out.data(), static_cast<int32_t>(count));
        std::copy(block_out.begin(), block_out.end(), out.begin() + start);
    }
    return out;
}

// Stereo material: independent noise on both channels plus a shared
// low-frequency square-ish component, so mid, side and bass paths all act.
inline std::vector<int16_t> music_like(size_t frames, uint64_t seed, int32_t amplitude) {
    Rng r(seed);
    std::vector<int16_t> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const int32_t bass = ((i / 100) % 2 ? 1 : -1) * (amplitude / 3);
        const int32_t l = bass + r.range(amplitude / 2);
        const int32_t rr = bass / 2 + r.range(amplitude / 2);
        v[2 * i] = static_cast<int16_t>(l);
        v[2 * i + 1] = static_cast<int16_t>(rr);
    }
    return v;
}

}  // namespace testsig

#endif
