// Two-channel delay lines (block delay or cross-coupled comb) and
// two-channel allpass sections.
#ifndef SUR_DELAY_LINE_H
#define SUR_DELAY_LINE_H

#include <stdint.h>

#include "quorl_surround.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DelayLine {
    int32_t length;    // samples per channel; may be lowered, never raised (room 0)
    int32_t position;  // comb index, 0 <= position < length
    float* buffer;     // owned: channel 1 [0, run), channel 2 [run, 2*run), run = length + room
    float gain;        // output gain of spk_delay_pro; comb feedback is -gain
    // Spare floats behind each channel's history, 0 unless delay_init_room
    // gave some (block delays only; the combs and a line whose length is
    // lowered keep 0). A block delay with room appends each block's input
    // behind the history and moves the history back to the front only when
    // the room is used up, instead of moving it on every block.
    int32_t room;
    int32_t start[2];  // where each channel's history begins, 0 <= start <= room
} DelayLine;

typedef struct AllpassFilter {
    int32_t length;     // loop delay in samples, >= 1
    int32_t position;   // 0 <= position < length
    float* buffer;      // owned: 2*length values, slot p = {A, B} at 2p, 2p+1
    float coefficient;  // c of H(z) = (c + z^-L) / (1 + c z^-L)
} AllpassFilter;

/** Delay of (int)(rate*ms/1000 + 0.5) samples, rate*ms in single precision. */
SUR_API DelayLine* delay_init(DelayLine* previous, float delay_ms, float gain,
                              int32_t sample_rate);
SUR_API DelayLine* spk_delay_init(DelayLine* previous, float delay_ms,
                                  float gain, int32_t sample_rate);
SUR_API void delay_free(DelayLine* line);
SUR_API void spk_delay_free(DelayLine* line);

/** Block delay of one channel's history: channel 2 selects the second,
 *  anything else the first. Input and output must be distinct. */
SUR_API void delay_pro(DelayLine* line, const float* input, float* output,
                       int32_t n, int32_t channel);
/** As delay_pro, with every output sample multiplied by the line's gain. */
SUR_API void spk_delay_pro(DelayLine* line, const float* input, float* output,
                           int32_t n, int32_t channel);

/** Cross-coupled comb in place: a[t] -= g*b_out[t-L]; b[t] -= g*a_out[t-L]. */
SUR_API void xt_delay_filter(DelayLine* line, float* a, float* b, int32_t n);
SUR_API void spk_xt_delay_filter(DelayLine* line, float* a, float* b,
                                 int32_t n);

SUR_API AllpassFilter* allpass_filter_init(AllpassFilter* previous,
                                           int32_t length, float coefficient);
SUR_API void allpass_filter_exit(AllpassFilter* filter);
SUR_API void ap_filter_twochan(AllpassFilter* filter, const float* in_a,
                               float* out_a, const float* in_b, float* out_b,
                               int32_t n);

#ifdef __cplusplus
}

#include <string.h>

#include "base/v4.h"
#include "base/v4_runs.h"

namespace sur {

// Channel index 0 or 1 (delay_pro's channel 2 is index 1).
inline float* delay_run(const DelayLine* d, int index) {
    return d->buffer + (index ? d->length + d->room : 0);
}

// The channel's last `length` inputs, oldest first.
inline float* delay_history(const DelayLine* d, int index) {
    return delay_run(d, index) + d->start[index];
}

// Brings the channel's history past x[0 .. n-1]: its last `length` values
// become the last `length` values of (history, x). x may not lie in the
// line's buffer. With room, x goes behind the history and the history starts
// n later; when the room is used up, the part still needed and x move to the
// front of the run.
inline void delay_advance(DelayLine* d, int index, const float* x, int32_t n) {
    const int32_t L = d->length;
    float* run = delay_run(d, index);
    if (n <= 0) return;
    if (L <= n) {
        v4_copy_whole(run, x + (n - L), L);
        d->start[index] = 0;
        return;
    }
    const int32_t s = d->start[index];
    if (s + n <= d->room) {
        v4_copy_whole(run + s + L, x, n);
        d->start[index] = s + n;
        return;
    }
    if (s + n >= 16)
        v4_move_whole(run, run + s + n, L - n);
    else
        v4_move_down(run, run + s + n, L - n);
    v4_copy_whole(run + (L - n), x, n);
    d->start[index] = 0;
}

// As delay_init, for a block delay run in blocks of `block` samples: a line
// longer than a block gets room for `blocks` blocks behind each history (see
// DelayLine), a shorter one none.
DelayLine* delay_init_room(float delay_ms, float gain, int32_t sample_rate, int32_t block,
                           int32_t blocks);

}  // namespace sur
#endif

#endif
