// One frame of the headphone band sum, shared by band_sum_lowpass and the
// crossover pass that feeds it directly: the crossed comb on the middle
// pair (lane 0 fed back from channel B's output L frames earlier, lane 1
// from A's), h = high + combed middle, low + h, and the two-lane low-pass on
// h. The comb's line keeps its circular layout and position exactly as
// xt_delay_filter leaves them. Runs in the caller's (block) mode.
#ifndef SUR_BAND_SUM_STEP_H
#define SUR_BAND_SUM_STEP_H

#include <stdint.h>

#include "base/lanes.h"
#include "delay/cross_comb_step.h"
#include "delay/delay_line.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {

struct BandSumStep {
    CrossCombStep comb;
    f32x2 b0, b1, b2, a1, a2, s0, s1;

    BandSumStep(const DelayLine* line, const IirFilter* lowpass)
        : comb(line),
          b0(lanes_dup(lowpass->b[0])),
          b1(lanes_dup(lowpass->b[1])),
          b2(lanes_dup(lowpass->b[2])),
          a1(lanes_dup(lowpass->a[1])),
          a2(lanes_dup(lowpass->a[2])),
          s0(lanes_load(lowpass->state)),
          s1(lanes_load(lowpass->state + 2)) {}

    // Frame i: the middle, high and low pairs in; the band sum to (low_l,
    // low_r)[i], the low-passed pair to (mid_l, mid_r)[i].
    inline void run(int32_t i, f32x2 m, f32x2 high, f32x2 low, float* low_l, float* low_r,
                    float* mid_l, float* mid_r) {
        if (comb.L > 0) m = comb.run(m);
        const f32x2 h = high + m;
        const f32x2 w = low + h;
        lanes_store0(low_l + i, w);
        lanes_store1(low_r + i, w);
        const f32x2 y = section_step(h, b0, b1, b2, a1, a2, s0, s1);
        lanes_store0(mid_l + i, y);
        lanes_store1(mid_r + i, y);
    }

    void save(DelayLine* line, IirFilter* lowpass) const {
        if (comb.L > 0) comb.save(line);
        lanes_store(lowpass->state, s0);
        lanes_store(lowpass->state + 2, s1);
    }
};

}  // namespace sur

#endif
