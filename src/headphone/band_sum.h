// The headphone graph's band sum as fused passes: the crossed comb on the
// middle band, the sum of the bands and the reflections' low-pass, alone or
// straight from the crossover split.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_BAND_SUM_H
#define SUR_BAND_SUM_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "delay/delay_line.h"
#include "filters/iir_filter.h"

namespace sur {

/** The middle and high crossover bands summed and low-passed in one loop, in
 *  the block's mode (set here for the call): the crossed comb `comb` on the
 *  middle pair (mid_l, mid_r), h = high + combed middle, low += h, then the
 *  two-lane `lowpass` on h into (mid_l, mid_r). Bit-identical, in low_l,
 *  low_r, the low-passed pair and the comb's and lowpass's states, to
 *  xt_delay_filter, headp_add3_neon(low_l, low_r, mid_l, mid_r, high_l,
 *  high_r) and iir_filter_twochan(lowpass, high_l, mid_l, high_r, mid_r);
 *  high_l and high_r are only read. n is the lowpass's frame_length. */
void band_sum_lowpass(DelayLine* comb, IirFilter* lowpass, float* low_l, float* low_r, float* mid_l,
                      float* mid_r, const float* high_l, const float* high_r, int32_t n);

/** crossover_split in single precision followed by band_sum_lowpass on its
 *  planes, in one pass and in the block's mode (set here for the call):
 *  planes 0 and 1 of `out` end as the band sum, planes 2 and 3 as its
 *  low-pass, each bit-identical to the two calls, as are every record's
 *  state and the comb's memory and position. Planes 4 and 5 (the high band,
 *  which only the sum needs) are not written. The same conditions as the
 *  two calls; n is every record's frame_length. The bands run in eight-lane
 *  vectors where the processor has them (wide_lanes()); the bits are the
 *  same. */
void crossover_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                        IirFilter* lowpass, const float* left, const float* right, float* out,
                        int32_t n);

/** crossover_band_sum in the form every processor takes. */
void crossover_band_sum_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                               DelayLine* crossfeed, IirFilter* lowpass, const float* left,
                               const float* right, float* out, int32_t n);

#if SUR_WIDE_LANES
/** crossover_band_sum with the bands in eight-lane vectors; only where
 *  wide_lanes(). */
void crossover_band_sum_wide(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                             IirFilter* lowpass, const float* left, const float* right, float* out,
                             int32_t n);
#endif

// ---- the front and the band sum in one pass --------------------------------

#if SUR_WIDE_LANES
/** front_sections (without a stage) and crossover_band_sum in one loop, the
 *  front two frames ahead of the split, so that their recursions overlap;
 *  only where wide_lanes(). The same bits in `bass`, `out` and every record
 *  as the two calls, except that the front's pair is never stored: left and
 *  right are only read. Returns false, having done nothing, where
 *  crossover_band_sum would not take its single-precision split (n < 1 or
 *  other orders). */
bool front_band_sum_wide(IirFilter* highpass, IirFilter* lowpass_300, IirFilter* shelf,
                         IirFilter* peak, IirFilter* side_filter, float input_gain, float mid_gain,
                         float side_gain, const float* left, const float* right, float* bass,
                         IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                         IirFilter* lowpass, float* out, int32_t n);
#endif

/** front_band_sum_wide where the processor has eight-lane vectors; false,
 *  having done nothing, elsewhere. */
inline bool front_band_sum(IirFilter* highpass, IirFilter* lowpass_300, IirFilter* shelf,
                           IirFilter* peak, IirFilter* side_filter, float input_gain,
                           float mid_gain, float side_gain, const float* left, const float* right,
                           float* bass, IirFilter* low, IirFilter* mid, IirFilter* high,
                           DelayLine* crossfeed, IirFilter* lowpass, float* out, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes())
        return front_band_sum_wide(highpass, lowpass_300, shelf, peak, side_filter, input_gain,
                                   mid_gain, side_gain, left, right, bass, low, mid, high,
                                   crossfeed, lowpass, out, n);
#endif
    (void)highpass, (void)lowpass_300, (void)shelf, (void)peak, (void)side_filter;
    (void)input_gain, (void)mid_gain, (void)side_gain, (void)left, (void)right, (void)bass;
    (void)low, (void)mid, (void)high, (void)crossfeed, (void)lowpass, (void)out, (void)n;
    return false;
}

}  // namespace sur

#endif
