// Conversion between interleaved 16-bit PCM and the engines' planar float
// blocks, with the pass-through gate of unsupported streams.
#ifndef SUR_PCM_BLOCK_H
#define SUR_PCM_BLOCK_H

#include <stdint.h>
#include <string.h>

#include "api/float_mode.h"

namespace sur {

// Rounds to the nearest integer, a tie going to the larger magnitude, and
// saturates to the 16-bit range; computed in double. A NaN becomes 0.
static inline int16_t to_pcm(float sample) {
    const double x = sample;
    if (x != x) return 0;
    const double r = x > 0.0 ? x + 0.5 : x - 0.5;
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(r));
}

// A stream is processed at 32000 Hz and above, and only in stereo.
static inline bool stream_is_active(int32_t sample_rate, int32_t channels) {
    return sample_rate >= 32000 && channels == 2;
}

// The block entry shared by both engines. `Engine` supplies sample_rate,
// channels, frame_length and work (W0 = work, W1 = work + frame_length);
// `graph` runs over exactly frame_length frames of W0 and W1.
//
// count = 2 * frame_length is one block. A shorter block fills the first
// frames of W0/W1 and the graph still runs over all of them, the tail holding
// what the previous block left there. A longer block runs as consecutive
// blocks of frame_length frames. An odd count's last frame takes 0 as its
// right input and writes only its left output. count <= 0 runs the graph once
// on an active stream and touches neither buffer.
template <typename Engine>
void run_block_entry(Engine* engine, void (*graph)(Engine*, float*, float*), const int16_t* input,
                     int16_t* output, int32_t count) {
    if (!stream_is_active(engine->sample_rate, engine->channels)) {
        if (count > 0 && input != output)
            memmove(output, input, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    const BlockFloatMode block_mode;
    float* left = engine->work;
    float* right = engine->work + engine->frame_length;
    if (count <= 0) {
        graph(engine, left, right);
        return;
    }
    const int64_t block = 2 * static_cast<int64_t>(engine->frame_length);
    for (int64_t start = 0; start < count; start += block) {
        const int64_t rest = count - start;
        const int64_t samples = rest < block ? rest : block;
        const int64_t frames = (samples + 1) / 2;
        const int16_t* in = input + start;
        int16_t* out = output + start;
        for (int64_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(in[2 * i]);
            right[i] = 2 * i + 1 < samples ? static_cast<float>(in[2 * i + 1]) : 0.0f;
        }
        graph(engine, left, right);
        for (int64_t i = 0; i < frames; ++i) {
            out[2 * i] = to_pcm(left[i]);
            if (2 * i + 1 < samples) out[2 * i + 1] = to_pcm(right[i]);
        }
    }
}

}  // namespace sur

#endif
