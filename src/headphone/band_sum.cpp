// The headphone band sum's fused passes; see band_sum.h.
#include "headphone/band_sum.h"

#include <stddef.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "headphone/band_sum_step.h"
#include "kernels/crossover_split.h"
#include "kernels/crossover_split_lanes.h"

namespace sur {

// ---- middle and high bands into the reflections' low-pass ------------------
//
// The comb, the band sums and the low-pass per sample in one loop.

void band_sum_lowpass(DelayLine* comb, IirFilter* lowpass, float* low_l, float* low_r, float* mid_l,
                      float* mid_r, const float* high_l, const float* high_r, int32_t n) {
    if (n < 1) return;
    const BlockFloatMode mode;
    BandSumStep step(comb, lowpass);
    for (int32_t i = 0; i < n; ++i) {
        if ((i & 15) == 0 && n - i > 64) {
            lanes_prefetch(mid_l + i + 64);
            lanes_prefetch(mid_r + i + 64);
            lanes_prefetch(high_l + i + 64);
            lanes_prefetch(high_r + i + 64);
            lanes_prefetch(low_l + i + 64);
            lanes_prefetch(low_r + i + 64);
        }
        step.run(i, lanes_pair(mid_l[i], mid_r[i]), lanes_load2(high_l + i, high_r + i),
                 lanes_load2(low_l + i, low_r + i), low_l, low_r, mid_l, mid_r);
    }
    step.save(comb, lowpass);
}

void crossover_band_sum_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                               DelayLine* crossfeed, IirFilter* lowpass, const float* left,
                               const float* right, float* out, int32_t n) {
    using namespace split;
    const size_t stride = static_cast<size_t>(n);
    if (n < 1 || !standard_orders(low, mid, high)) {
        crossover_split(low, mid, high, false, left, right, out, n);
        band_sum_lowpass(crossfeed, lowpass, out, out + stride, out + 2 * stride, out + 3 * stride,
                         out + 4 * stride, out + 5 * stride, n);
        return;
    }
    const BlockFloatMode mode;
    float* const low_l = out;
    float* const low_r = out + stride;
    float* const mid_l = out + 2 * stride;
    float* const mid_r = out + 3 * stride;
    // The comb and the low-pass as band_sum_lowpass has them.
    BandSumStep step(crossfeed, lowpass);
    split_single_each(low, mid, high, left, right, n, [&](int32_t i, v4 y, v4 ym) {
        step.run(i, lanes_pair(v4_lane<0>(ym), v4_lane<1>(ym)),
                 lanes_pair(v4_lane<2>(y), v4_lane<3>(y)), lanes_pair(v4_lane<0>(y), v4_lane<1>(y)),
                 low_l, low_r, mid_l, mid_r);
    });
    step.save(crossfeed, lowpass);
}

void crossover_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                        IirFilter* lowpass, const float* left, const float* right, float* out,
                        int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        crossover_band_sum_wide(low, mid, high, crossfeed, lowpass, left, right, out, n);
        return;
    }
#endif
    crossover_band_sum_narrow(low, mid, high, crossfeed, lowpass, left, right, out, n);
}

}  // namespace sur
