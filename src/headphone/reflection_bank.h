// The nine early reflections of the headphone graph as one fused pass.
//
// Internal to the library: nothing here is exported.
#ifndef SUR_REFLECTION_BANK_H
#define SUR_REFLECTION_BANK_H

#include <stdint.h>

#include "base/cpu_dispatch.h"
#include "delay/delay_line.h"

namespace sur {

/** The nine early reflections of the headphone graph, added into
 *  (d_left, d_right) exactly as the plain sequence of ER_pro does: path
 *  delays, first-order allpasses, direct and diffused mix, interaural
 *  delays, leaving every delay line and allpass record as that sequence
 *  would. `from_right[i]` routes reflection i, `direct[i]` = 0.5*g_i and
 *  `diffused[i]` = (float)(g_i*0.6). `scratch` holds `scratch_floats`
 *  floats and may not overlap any other argument. Returns false, touching
 *  nothing, when the records are not of the engine's form (allpass length
 *  1) or the scratch is too small for the interaural delays and n; the
 *  caller then runs the plain sequence. The allpasses and the mix run in
 *  eight-lane vectors where the processor has them (wide_lanes(); the same
 *  bits). With `overwrite`, the
 *  destination's contents are not read: the reflections are added to zeros,
 *  as if the pair had been cleared first (when the call returns false it is
 *  untouched and still to be cleared). */
bool reflection_bank(DelayLine* const* path, DelayLine* const* interaural,
                     AllpassFilter* const* allpass, const bool* from_right, const float* direct,
                     const float* diffused, const float* s_left, const float* s_right,
                     float* d_left, float* d_right, float* scratch, int32_t scratch_floats,
                     int32_t n, bool overwrite = false);

/** reflection_bank in the form every processor takes (four lanes). */
bool reflection_bank_narrow(DelayLine* const* path, DelayLine* const* interaural,
                            AllpassFilter* const* allpass, const bool* from_right,
                            const float* direct, const float* diffused, const float* s_left,
                            const float* s_right, float* d_left, float* d_right, float* scratch,
                            int32_t scratch_floats, int32_t n, bool overwrite = false);

#if SUR_WIDE_LANES
/** reflection_bank in eight-lane vectors; only where wide_lanes(). */
bool reflection_bank_wide(DelayLine* const* path, DelayLine* const* interaural,
                          AllpassFilter* const* allpass, const bool* from_right,
                          const float* direct, const float* diffused, const float* s_left,
                          const float* s_right, float* d_left, float* d_right, float* scratch,
                          int32_t scratch_floats, int32_t n, bool overwrite = false);
#endif

}  // namespace sur

#endif
