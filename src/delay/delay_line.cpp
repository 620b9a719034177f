// Two-channel delay lines: a block delay of one channel at a time, or a
// cross-coupled feedback comb over both channels at once.
#include "delay/delay_line.h"

#include <string.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/sur_alloc.h"

namespace {

void release_line(DelayLine* line) {
    if (line == nullptr) return;
    sur_free(line->buffer);
    sur_free(line);
}

// `room` as for sur::delay_init_room (none by default).
DelayLine* build_line(float delay_ms, float gain, int32_t sample_rate, int32_t block = 0,
                      int32_t blocks = 0) {
    // rate * ms is rounded to single precision before it is widened.
    const double samples =
        static_cast<double>(static_cast<float>(sample_rate) * delay_ms) / 1000.0 + 0.5;
    // Outside this range (or NaN) the conversion is undefined and no buffer
    // could be sized anyway.
    if (!(samples > -2147483648.0 && samples < 2147483648.0)) return nullptr;
    const int32_t length = static_cast<int32_t>(samples);

    DelayLine* line = sur_calloc_array<DelayLine>(1);
    if (line == nullptr) return nullptr;
    long long room = 0;
    if (block > 0 && blocks > 0 && length > block) room = static_cast<long long>(block) * blocks;
    if (room > (1LL << 28)) room = 0;  // a block this long gains nothing from room
    line->length = length;
    line->position = 0;
    line->gain = gain;
    line->room = static_cast<int32_t>(room);
    // A length-0 line still owns a (one-float) buffer, so null always means
    // out of memory; a negative length fails here.
    const long long floats = 2LL * (length + room);
    line->buffer = sur_calloc_array<float>(floats == 0 ? 1 : floats);
    if (line->buffer == nullptr) {
        release_line(line);
        return nullptr;
    }
    return line;
}

inline float* history(DelayLine* line, int32_t channel) {
    return sur::delay_history(line, channel == 2 ? 1 : 0);
}

// h holds the channel's last L inputs, oldest first; the output is h followed
// by x, cut to n samples, and the new h is the last L values of that sequence.
void block_delay_copy(DelayLine* line, const float* x, float* y, int32_t n, int32_t channel) {
    const int32_t L = line->length;
    if (n <= 0) return;
    const float* h = history(line, channel);
    const size_t f = sizeof(float);
    if (L <= n) {
        memcpy(y, h, L * f);
        memcpy(y + L, x, (n - L) * f);
    } else {
        memcpy(y, h, n * f);
    }
    sur::delay_advance(line, channel == 2 ? 1 : 0, x, n);
}

// The same runs one sample at a time; only the output is scaled.
void block_delay_scaled(DelayLine* line, const float* x, float* y, int32_t n, int32_t channel) {
    const int32_t L = line->length;
    if (n <= 0) return;
    float* h = history(line, channel);
    const float g = line->gain;
    if (L <= n) {
        for (int32_t i = 0; i < L; ++i) y[i] = g * h[i];
        for (int32_t i = L; i < n; ++i) y[i] = g * x[i - L];
        const float* tail = x + (n - L);
        for (int32_t i = 0; i < L; ++i) h[i] = tail[i];
    } else {
        for (int32_t i = 0; i < n; ++i) y[i] = g * h[i];
        for (int32_t i = 0; i < L - n; ++i) h[i] = h[i + n];
        float* tail = h + (L - n);
        for (int32_t i = 0; i < n; ++i) tail[i] = x[i];
    }
}

// Lane 0 = channel A, lane 1 = channel B. u = buffer[0, L) holds A's outputs,
// v = buffer[L, 2L) B's, both indexed by the circular position p, so each
// lane's feedback comes from the other channel:
//   {yA, yB} = {A, B} - g * {v[p], u[p]};  {u[p], v[p]} = {yA, yB}
void cross_comb(DelayLine* line, float* a, float* b, int32_t n) {
    const int32_t L = line->length;
    if (L <= 0 || n <= 0) return;
    sur::FlushSubnormals flush;
    float* u = line->buffer;
    float* v = line->buffer + L;
    const sur::f32x2 g = sur::lanes_dup(line->gain);
    int32_t p = line->position;
    int32_t i = 0;
    while (i < n) {
        // Run up to the end of the block or the wrap of p, whichever is first.
        const int32_t run = (n - i < L - p) ? n - i : L - p;
        const int32_t end = i + run;
        for (; i < end; ++i, ++p) {
            if ((i & 15) == 0 && n - i > 32) {
                sur::lanes_prefetch(a + i + 32);
                sur::lanes_prefetch(b + i + 32);
            }
            const sur::f32x2 x = sur::lanes_pair(a[i], b[i]);
            const sur::f32x2 fb = sur::lanes_pair(v[p], u[p]);
            const sur::f32x2 y = x - g * fb;
            const float ya = sur::lanes_get0(y);
            const float yb = sur::lanes_get1(y);
            a[i] = ya;
            b[i] = yb;
            u[p] = ya;
            v[p] = yb;
        }
        if (p == L) p = 0;
    }
    line->position = p;
}

}  // namespace

namespace sur {

DelayLine* delay_init_room(float delay_ms, float gain, int32_t sample_rate, int32_t block,
                           int32_t blocks) {
    return build_line(delay_ms, gain, sample_rate, block, blocks);
}

}  // namespace sur

extern "C" {

SUR_API DelayLine* delay_init(DelayLine* previous, float delay_ms, float gain,
                              int32_t sample_rate) {
    (void)previous;
    return build_line(delay_ms, gain, sample_rate);
}
SUR_API DelayLine* spk_delay_init(DelayLine* previous, float delay_ms, float gain,
                                  int32_t sample_rate) {
    (void)previous;
    return build_line(delay_ms, gain, sample_rate);
}

SUR_API void delay_free(DelayLine* line) { release_line(line); }
SUR_API void spk_delay_free(DelayLine* line) { release_line(line); }

SUR_API void delay_pro(DelayLine* line, const float* input, float* output, int32_t n,
                       int32_t channel) {
    block_delay_copy(line, input, output, n, channel);
}
SUR_API void spk_delay_pro(DelayLine* line, const float* input, float* output, int32_t n,
                           int32_t channel) {
    block_delay_scaled(line, input, output, n, channel);
}

SUR_API void xt_delay_filter(DelayLine* line, float* a, float* b, int32_t n) {
    cross_comb(line, a, b, n);
}
SUR_API void spk_xt_delay_filter(DelayLine* line, float* a, float* b, int32_t n) {
    cross_comb(line, a, b, n);
}
}
