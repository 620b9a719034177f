// The headphone tone chain as one fused pass: the reflections mixed in, the
// equalising cascade and the output mix, with the bass harmonics formed on
// the way.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_TONE_CHAIN_H
#define SUR_TONE_CHAIN_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

namespace sur {

/** The tone chain with its mixing in one pass, in the block's mode (set here
 *  for the call): x = (a, b) + (ra, rb)*reflection_gain, the `count`
 *  sections of cascade_twochan on x, then (a, b) = y*output_gain +
 *  common*common_gain. Bit-identical to headp_mul_add2_neon, cascade_twochan
 *  in place and headp_mul_add3_neon in turn. n is the sections'
 *  frame_length. Six sections run in eight-lane vectors where the processor
 *  has them (wide_lanes()); the bits are the same. */
void tone_chain(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                const float* rb, float reflection_gain, const float* common, float output_gain,
                float common_gain, int32_t n);

/** tone_chain with the bass harmonics formed on the way: common =
 *  harmonic_generation(harmonics) of `bass`, sample by sample, leaving the
 *  generator's envelope as that call would. Bit-identical to
 *  harmonic_generation(harmonics, bass, scratch) and tone_chain(...,
 *  scratch, ...); `scratch` (n floats) is written only when the sections or
 *  the generator's frame_length do not allow the single pass. `stage`, when
 *  given, is 3n floats of room (distinct from every other argument) for the
 *  eight-lane form to stage its inputs and outputs in; its contents are
 *  left undefined. */
void tone_chain_harmonics(IirFilter* const* sections, int count, float* a, float* b,
                          const float* ra, const float* rb, float reflection_gain,
                          HarmonicGenerator* harmonics, const float* bass, float* scratch,
                          float output_gain, float common_gain, int32_t n, float* stage = nullptr);

/** tone_chain and tone_chain_harmonics in the form every processor takes. */
void tone_chain_narrow(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                       const float* rb, float reflection_gain, const float* common,
                       float output_gain, float common_gain, int32_t n);
void tone_chain_harmonics_narrow(IirFilter* const* sections, int count, float* a, float* b,
                                 const float* ra, const float* rb, float reflection_gain,
                                 HarmonicGenerator* harmonics, const float* bass, float* scratch,
                                 float output_gain, float common_gain, int32_t n,
                                 float* stage = nullptr);

#if SUR_WIDE_LANES
/** The same with six sections in eight-lane vectors (any other count as the
 *  narrow forms); only where wide_lanes(). */
void tone_chain_wide(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                     const float* rb, float reflection_gain, const float* common, float output_gain,
                     float common_gain, int32_t n);
void tone_chain_harmonics_wide(IirFilter* const* sections, int count, float* a, float* b,
                               const float* ra, const float* rb, float reflection_gain,
                               HarmonicGenerator* harmonics, const float* bass, float* scratch,
                               float output_gain, float common_gain, int32_t n,
                               float* stage = nullptr);
#endif

}  // namespace sur

#endif
