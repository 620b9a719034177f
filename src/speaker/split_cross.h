// The speaker graph's crossover split with the crossed comb on its middle
// band, in one pass.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_SPLIT_CROSS_H
#define SUR_SPLIT_CROSS_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "delay/delay_line.h"
#include "filters/iir_filter.h"

namespace sur {

/** crossover_split in single precision followed by xt_delay_filter(crossfeed)
 *  on the middle pair (planes 2 and 3), in one pass: bit-identical in the
 *  six planes and every record's state to the two calls. The same
 *  conditions as crossover_split; the comb's position must lie in
 *  [0, length) as xt_delay_filter keeps it. The bands run in eight-lane
 *  vectors where the processor has them (wide_lanes()); the bits are the
 *  same. */
void crossover_split_cross(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                           const float* left, const float* right, float* out, int32_t n);

/** crossover_split_cross in the form every processor takes. */
void crossover_split_cross_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                                  DelayLine* crossfeed, const float* left, const float* right,
                                  float* out, int32_t n);

#if SUR_WIDE_LANES
/** crossover_split_cross with the bands in eight-lane vectors; only where
 *  wide_lanes(). */
void crossover_split_cross_wide(IirFilter* low, IirFilter* mid, IirFilter* high,
                                DelayLine* crossfeed, const float* left, const float* right,
                                float* out, int32_t n);
#endif

}  // namespace sur

#endif
