// The speaker's combed crossover split; see split_cross.h.
#include "speaker/split_cross.h"

#include <stddef.h>

#include "base/lanes.h"
#include "delay/cross_comb_step.h"
#include "kernels/crossover_split.h"
#include "kernels/crossover_split_lanes.h"
#include "kernels/iir_kernels.h"

namespace sur {

void crossover_split_cross_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                                  DelayLine* crossfeed, const float* left, const float* right,
                                  float* out, int32_t n) {
    using namespace split;
    const int32_t L = crossfeed->length;
    if (n < 1 || !standard_orders(low, mid, high) || L <= 0) {
        // Any orders, an empty comb or an empty block: the split and the comb
        // one after the other.
        crossover_split(low, mid, high, false, left, right, out, n);
        if (n > 0)
            xt_delay_filter(crossfeed, out + 2 * static_cast<size_t>(n),
                            out + 3 * static_cast<size_t>(n), n);
        return;
    }
    const SplitPlanes o = split_planes(out, n);
    CrossCombStep comb(crossfeed);
    split_single_each(low, mid, high, left, right, n, [&](int32_t i, v4 y, v4 ym) {
        v4_store_lane<0>(o.low_l + i, y);
        v4_store_lane<1>(o.low_r + i, y);
        v4_store_lane<2>(o.high_l + i, y);
        v4_store_lane<3>(o.high_r + i, y);
        const f32x2 c = comb.run(lanes_pair(v4_lane<0>(ym), v4_lane<1>(ym)));
        o.mid_l[i] = lanes_get0(c);
        o.mid_r[i] = lanes_get1(c);
    });
    comb.save(crossfeed);
}

void crossover_split_cross(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                           const float* left, const float* right, float* out, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        crossover_split_cross_wide(low, mid, high, crossfeed, left, right, out, n);
        return;
    }
#endif
    crossover_split_cross_narrow(low, mid, high, crossfeed, left, right, out, n);
}

}  // namespace sur
