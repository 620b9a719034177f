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

}  // namespace sur

#endif
