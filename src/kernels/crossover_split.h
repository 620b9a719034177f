// Three-band crossover split of one stereo pair in a single pass.
//
// Both engines split their widened pair into the low (order 4), middle
// (order 6) and high (order 4) crossover bands. Run one band after the other,
// each band is a single latency-bound recursion whose state goes through
// memory on every sample; here the three bands run together in one loop with
// their states in registers, so the six recursions (three bands, two
// channels) overlap. The arithmetic of every sample is the band kernels'
// own, operation for operation, so the outputs and the final states are the
// same bits.
#ifndef SUR_BAND_SPLIT_H
#define SUR_BAND_SPLIT_H

#include <stdint.h>

#include "delay/delay_line.h"
#include "filters/iir_filter.h"

namespace sur {

/** Runs the band records `low`, `mid` and `high` over n frames of `left` and
 *  `right` and writes six consecutive planes of n floats from `out`: low L,
 *  low R, mid L, mid R, high L, high R. With `double_precision` false the
 *  result (planes and each record's `state`) is bit-identical to
 *  iir_filter_xttwochan(band, left, L plane, right, R plane) for the three
 *  bands in turn, with true to iir_filter_xttwochan_double (`state_double`).
 *  n is the records' frame_length; n < 1 does nothing. `out` must not
 *  overlap `left` or `right`. */
void crossover_split(IirFilter* low, IirFilter* mid, IirFilter* high, bool double_precision,
                     const float* left, const float* right, float* out, int32_t n);

/** crossover_split in single precision followed by xt_delay_filter(crossfeed)
 *  on the middle pair (planes 2 and 3), in one pass: bit-identical in the
 *  six planes and every record's state to the two calls. The same
 *  conditions as crossover_split; the comb's position must lie in
 *  [0, length) as xt_delay_filter keeps it. With `wide`, the bands run in
 *  eight-lane vectors where the processor has them (x86-64 with AVX); the
 *  bits are the same. */
void crossover_split_cross(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                           const float* left, const float* right, float* out, int32_t n,
                           bool wide = true);

/** crossover_split in single precision followed by band_sum_lowpass on its
 *  planes, in one pass and in the block's mode (set here for the call):
 *  planes 0 and 1 of `out` end as the band sum, planes 2 and 3 as its
 *  low-pass, each bit-identical to the two calls, as are every record's
 *  state and the comb's memory and position. Planes 4 and 5 (the high band,
 *  which only the sum needs) are not written. The same conditions as the
 *  two calls; n is every record's frame_length. With `wide`, the bands run
 *  in eight-lane vectors where the processor has them (x86-64 with AVX);
 *  the bits are the same. */
void crossover_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                        IirFilter* lowpass, const float* left, const float* right, float* out,
                        int32_t n, bool wide = true);

}  // namespace sur

#endif
