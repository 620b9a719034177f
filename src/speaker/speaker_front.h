// The front of the speaker graph as one fused pass: the equalising cascade,
// mid and side, the side's mono section and the recombination.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_SPEAKER_FRONT_H
#define SUR_SPEAKER_FRONT_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "filters/iir_filter.h"

namespace sur {

/** The front of the speaker graph in one loop, in the block's mode (set
 *  here for the call): (a, b) = the `count` sections of cascade_twochan on
 *  (left, right); mid = (a + b)*matrix_gain, side = (a - b)*matrix_gain;
 *  q = side_filter(side); left = (mid + q) + side*space_gain, right =
 *  (mid - q) - side*space_gain, in place. Bit-identical, in the pair and
 *  every record's state, to cascade_twochan, spk_add_mul_neon,
 *  spk_iir_filter and spk_mul_add1_neon in turn when those run in that
 *  mode (their intermediate planes are not written). Returns false,
 *  touching nothing, unless 1 <= count <= 6 and every record's
 *  frame_length is n. Three sections run in eight-lane vectors where the
 *  processor has them (wide_lanes()); the bits are the same. */
bool speaker_front(IirFilter* const* sections, int count, IirFilter* side_filter, float matrix_gain,
                   float space_gain, float* left, float* right, int32_t n);

/** speaker_front in the form every processor takes. */
bool speaker_front_narrow(IirFilter* const* sections, int count, IirFilter* side_filter,
                          float matrix_gain, float space_gain, float* left, float* right,
                          int32_t n);

#if SUR_WIDE_LANES
/** speaker_front with three sections in eight-lane vectors (any other count
 *  as speaker_front_narrow); only where wide_lanes(). */
bool speaker_front_wide(IirFilter* const* sections, int count, IirFilter* side_filter,
                        float matrix_gain, float space_gain, float* left, float* right, int32_t n);
#endif

}  // namespace sur

#endif
