// Fused filter kernels of the headphone graph: several recursions in one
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

/** The nine early reflections of the headphone graph, added into
 *  (d_left, d_right) exactly as the plain sequence of ER_pro does: path
 *  delays, first-order allpasses, direct and diffused mix, interaural
 *  delays, leaving every delay line and allpass record as that sequence
 *  would. `from_right[i]` routes reflection i, `direct[i]` = 0.5*g_i and
 *  `diffused[i]` = (float)(g_i*0.6). `scratch` holds `scratch_floats`
 *  floats and may not overlap any other argument. Returns false, touching
 *  nothing, when the records are not of the engine's form (allpass length
 *  1) or the scratch is too small for the interaural delays and n; the
 *  caller then runs the plain sequence. */
bool reflection_bank(DelayLine* const* path, DelayLine* const* interaural,
                     AllpassFilter* const* allpass, const bool* from_right, const float* direct,
                     const float* diffused, const float* s_left, const float* s_right,
                     float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
                     int32_t n);

}  // namespace sur

#endif
