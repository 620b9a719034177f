// Kernels that run an IirFilter over planar blocks of frame_length samples.
#ifndef SUR_IIR_KERNELS_H
#define SUR_IIR_KERNELS_H

#include <stdint.h>

#include "filters/iir_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Order-2 filter over one channel (state[0], state[1]); `count` and
 *  `channel` are not read: frame_length samples are processed. */
SUR_API void iir_filter(IirFilter* filter, const float* input, float* output,
                        int32_t count, int32_t channel);
SUR_API void spk_iir_filter(IirFilter* filter, const float* input,
                            float* output, int32_t count, int32_t channel);

/** Order-2 filter over two channels in the two lanes of one vector. */
SUR_API void iir_filter_twochan(IirFilter* filter, const float* in_a,
                                float* out_a, const float* in_b, float* out_b);
SUR_API void spk_iir_filter_twochan(IirFilter* filter, const float* in_a,
                                    float* out_a, const float* in_b,
                                    float* out_b);

/** Filter of the record's order (2 or more) over two channels. */
SUR_API void iir_filter_xttwochan(IirFilter* filter, const float* in_a,
                                  float* out_a, const float* in_b,
                                  float* out_b);
SUR_API void spk_iir_filter_xttwochan(IirFilter* filter, const float* in_a,
                                      float* out_a, const float* in_b,
                                      float* out_b);

/** Double-precision filter of the record's order (1 or more) over two
 *  single-precision channels; does nothing when frame_length < 1. */
SUR_API void iir_filter_xttwochan_double(IirFilter* filter, const float* in_a,
                                         float* out_a, const float* in_b,
                                         float* out_b);
SUR_API void spk_iir_filter_xttwochan_double(IirFilter* filter,
                                             const float* in_a, float* out_a,
                                             const float* in_b, float* out_b);

#ifdef __cplusplus
}
#endif

#endif
