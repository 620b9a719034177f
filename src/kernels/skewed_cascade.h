// Fused filter kernels of the engine graphs: several recursions in one
// loop, with every sample's arithmetic exactly that of the plain kernels.
//
// A second-order section is a latency-bound recursion (about four dependent
// operations per sample), so running sections one after another leaves most
// of the processor idle. These kernels keep several recursions in flight at
// once: independent ones side by side in the lanes of a vector, and cascaded
// ones skewed across lanes (section k works on sample t - k while section 0
// takes sample t), so that no section waits for the one before it. Each
// product is still rounded before it is summed, in the plain kernels'
// grouping, and every record ends with the state the plain kernels leave.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_CASCADE_H
#define SUR_CASCADE_H

#include <stdint.h>

#include "delay/delay_line.h"
#include "dynamics/dynamics.h"
#include "filters/iir_filter.h"

namespace sur {

/** Runs the order-2 records sections[0 .. count-1] one after another over n
 *  frames of the pair (in_a, in_b) into (out_a, out_b): bit-identical, in
 *  the outputs and in every record's state, to iir_filter_twochan for each
 *  section in turn (subnormals flushed as there). n is the records'
 *  frame_length; n < 1 does nothing. in_a may be out_a and in_b out_b; the
 *  two outputs are distinct. */
void cascade_twochan(IirFilter* const* sections, int count, const float* in_a, const float* in_b,
                     float* out_a, float* out_b, int32_t n);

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

/** The front of the speaker graph in one loop, in the block's mode (set
 *  here for the call): (a, b) = the `count` sections of cascade_twochan on
 *  (left, right); mid = (a + b)*matrix_gain, side = (a - b)*matrix_gain;
 *  q = side_filter(side); left = (mid + q) + side*space_gain, right =
 *  (mid - q) - side*space_gain, in place. Bit-identical, in the pair and
 *  every record's state, to cascade_twochan, spk_add_mul_neon,
 *  spk_iir_filter and spk_mul_add1_neon in turn when those run in that
 *  mode (their intermediate planes are not written). Returns false,
 *  touching nothing, unless 1 <= count <= 6 and every record's
 *  frame_length is n. With `wide`, three sections run in eight-lane vectors
 *  where the processor has them (x86-64 with AVX); the bits are the same. */
bool speaker_front(IirFilter* const* sections, int count, IirFilter* side_filter,
                   float matrix_gain, float space_gain, float* left, float* right, int32_t n,
                   bool wide = true);

/** The middle and high crossover bands summed and low-passed in one loop, in
 *  the block's mode (set here for the call): the crossed comb `comb` on the
 *  middle pair (mid_l, mid_r), h = high + combed middle, low += h, then the
 *  two-lane `lowpass` on h into (mid_l, mid_r). Bit-identical, in low_l,
 *  low_r, the low-passed pair and the comb's and lowpass's states, to
 *  xt_delay_filter, headp_add3_neon(low_l, low_r, mid_l, mid_r, high_l,
 *  high_r) and iir_filter_twochan(lowpass, high_l, mid_l, high_r, mid_r);
 *  high_l and high_r are only read. n is the lowpass's frame_length. */
void band_sum_lowpass(DelayLine* comb, IirFilter* lowpass, float* low_l, float* low_r,
                      float* mid_l, float* mid_r, const float* high_l, const float* high_r,
                      int32_t n);

/** The tone chain with its mixing in one pass, in the block's mode (set here
 *  for the call): x = (a, b) + (ra, rb)*reflection_gain, the `count`
 *  sections of cascade_twochan on x, then (a, b) = y*output_gain +
 *  common*common_gain. Bit-identical to headp_mul_add2_neon, cascade_twochan
 *  in place and headp_mul_add3_neon in turn. n is the sections'
 *  frame_length. With `wide`, six sections run in eight-lane vectors where
 *  the processor has them (x86-64 with AVX); the bits are the same. */
void tone_chain(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                const float* rb, float reflection_gain, const float* common, float output_gain,
                float common_gain, int32_t n, bool wide = true);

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
                          float output_gain, float common_gain, int32_t n,
                          float* stage = nullptr, bool wide = true);

/** The nine early reflections of the headphone graph, added into
 *  (d_left, d_right) exactly as the plain sequence of ER_pro does: path
 *  delays, first-order allpasses, direct and diffused mix, interaural
 *  delays, leaving every delay line and allpass record as that sequence
 *  would. `from_right[i]` routes reflection i, `direct[i]` = 0.5*g_i and
 *  `diffused[i]` = (float)(g_i*0.6). `scratch` holds `scratch_floats`
 *  floats and may not overlap any other argument. Returns false, touching
 *  nothing, when the records are not of the engine's form (allpass length
 *  1) or the scratch is too small for the interaural delays and n; the
 *  caller then runs the plain sequence. With `wide`, the allpasses and the
 *  mix run in eight-lane vectors on x86-64 processors with AVX (the same
 *  bits; false keeps the four-lane form, for tests). With `overwrite`, the
 *  destination's contents are not read: the reflections are added to zeros,
 *  as if the pair had been cleared first (when the call returns false it is
 *  untouched and still to be cleared). */
bool reflection_bank(DelayLine* const* path, DelayLine* const* interaural,
                     AllpassFilter* const* allpass, const bool* from_right, const float* direct,
                     const float* diffused, const float* s_left, const float* s_right,
                     float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
                     int32_t n, bool wide = true, bool overwrite = false);

}  // namespace sur

#endif
