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
    int32_t length;    // samples per channel; may be lowered, never raised
    int32_t position;  // comb index, 0 <= position < length
    float* buffer;     // owned: channel 1 [0, length), channel 2 [length, 2*length)
    float gain;        // output gain of spk_delay_pro; comb feedback is -gain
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
#endif

#endif
