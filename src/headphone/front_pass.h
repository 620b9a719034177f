// The front of the headphone graph as fused passes: the input gain, the
// highpass pair, mid and side, the four mono sections and the weighted
// recombination in one loop.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_FRONT_PASS_H
#define SUR_FRONT_PASS_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "filters/iir_filter.h"

namespace sur {

/** The mid and side equalisation of the headphone graph in one loop, in the
 *  processor's IEEE mode like iir_filter: bass = lowpass(mid),
 *  mid_out = peak(shelf(mid)), side_out = side_filter(side). Bit-identical,
 *  in the outputs and the four records' states, to four iir_filter calls
 *  (shelf before peak). n is the records' frame_length, n >= 1. The outputs
 *  are distinct from each other and from the inputs. */
void mid_side_sections(IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                       IirFilter* side_filter, const float* mid, const float* side, float* bass,
                       float* mid_out, float* side_out, int32_t n);

/** The front of the headphone graph in one loop, every operation in the
 *  block's mode (round to nearest, subnormals flushed; set here for the
 *  call): x = (left, right)*input_gain; the two-lane highpass on x;
 *  mid = hl + hr, side = hl - hr; bass = lowpass(mid); m = peak(shelf(mid));
 *  q = side_filter(side); left = m*mid_gain + q*side_gain, right =
 *  m*mid_gain - q*side_gain, in place. Bit-identical, in `bass`, the pair
 *  and the five records' states, to headp_mul_neon, iir_filter_twochan,
 *  headp_add_neon, mid_side_sections and headp_mul_add_neon in turn when
 *  those run in that mode. n is the records' frame_length, n >= 1; `bass`
 *  is distinct from the pair. `stage`, when given, is 4n floats of room
 *  (distinct from every other argument) that the loop stages its outputs
 *  in, to be recombined four frames per vector; its contents are left
 *  undefined. */
void front_sections(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                    IirFilter* side_filter, float input_gain, float mid_gain, float side_gain,
                    float* left, float* right, float* bass, int32_t n, float* stage = nullptr);

/** front_sections in the form every processor takes. */
void front_sections_narrow(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf,
                           IirFilter* peak, IirFilter* side_filter, float input_gain,
                           float mid_gain, float side_gain, float* left, float* right, float* bass,
                           int32_t n, float* stage = nullptr);

#if SUR_WIDE_LANES
/** front_sections in the eight-lane processors' encoding (three-operand
 *  forms, which spare the register copies); only where wide_lanes(). */
void front_sections_wide(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                         IirFilter* side_filter, float input_gain, float mid_gain, float side_gain,
                         float* left, float* right, float* bass, int32_t n, float* stage = nullptr);
#endif

}  // namespace sur

#endif
