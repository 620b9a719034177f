// The headphone front's fused passes; see front_pass.h.
#include "headphone/front_pass.h"

#include "base/float_mode.h"
#include "base/lanes.h"
#include "headphone/front_pass_body.h"
#include "kernels/section_step.h"

namespace sur {

// ---- the mid and side sections ---------------------------------------------
//
// Four scalar order-2 recursions in one loop, in the processor's own mode
// (IEEE subnormals) like iir_filter: the low-pass and the shelf on the mid,
// the peak on the shelf's output of the same sample, the side filter on the
// side. The four recurrences are independent of each other from one sample
// to the next (the peak only takes the shelf's fresh output), so they
// overlap in the processor; each keeps iir_filter's operations:
//   y = s0 + b0*x;  s0 = (b1*x - a1*y) + s1;  s1 = b2*x - a2*y.

void mid_side_sections(IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                       IirFilter* side_filter, const float* mid, const float* side, float* bass,
                       float* mid_out, float* side_out, int32_t n) {
    ScalarSection lp(lowpass), sh(shelf), pk(peak), sd(side_filter);
    for (int32_t i = 0; i < n; ++i) {
        if ((i & 15) == 0 && n - i > 64) {
            lanes_prefetch(mid + i + 64);
            lanes_prefetch(side + i + 64);
        }
        const float m = mid[i];
        const float q = side[i];
        bass[i] = lp.run(m);
        mid_out[i] = pk.run(sh.run(m));
        side_out[i] = sd.run(q);
    }
    lp.save(lowpass);
    sh.save(shelf);
    pk.save(peak);
    sd.save(side_filter);
}

void front_sections_narrow(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf,
                           IirFilter* peak, IirFilter* side_filter, float input_gain,
                           float mid_gain, float side_gain, float* left, float* right, float* bass,
                           int32_t n, float* stage) {
    if (n < 1) return;
    const BlockFloatMode mode;
    front_pass(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain, side_gain, left,
               right, bass, n, stage);
}

void front_sections(IirFilter* highpass, IirFilter* lowpass, IirFilter* shelf, IirFilter* peak,
                    IirFilter* side_filter, float input_gain, float mid_gain, float side_gain,
                    float* left, float* right, float* bass, int32_t n, float* stage) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        front_sections_wide(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain,
                            side_gain, left, right, bass, n, stage);
        return;
    }
#endif
    front_sections_narrow(highpass, lowpass, shelf, peak, side_filter, input_gain, mid_gain,
                          side_gain, left, right, bass, n, stage);
}

}  // namespace sur
