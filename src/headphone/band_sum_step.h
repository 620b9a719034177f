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
#include "base/v4.h"
#include "delay/cross_comb_step.h"
#include "delay/delay_line.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {

// The low-pass's coefficients, each in two lanes, as the step reads them on
// every frame (V4TableWalk): {b0, b1 | b2, a1} as one pair, {a2, a2, 0, 0}.
struct alignas(16) BandSumTable {
    float pair[8];
    float last[4];
};

// The band sum's outputs move on by one frame per run(); with a comb
// (kCombed) the frames go in spans that end where its ring wraps (span()).
struct BandSumStep {
    CrossCombStep comb;
    const BandSumTable* k;
    f32x2 s0, s1;
    float *low_l, *low_r, *mid_l, *mid_r;  // the next frame's outputs

    // Fills `table` from `lowpass`; it must outlive the step.
    BandSumStep(const DelayLine* line, const IirFilter* lowpass, BandSumTable* table,
                float* low_l_, float* low_r_, float* mid_l_, float* mid_r_)
        : comb(line),
          k(table),
          s0(lanes_load(lowpass->state)),
          s1(lanes_load(lowpass->state + 2)),
          low_l(low_l_),
          low_r(low_r_),
          mid_l(mid_l_),
          mid_r(mid_r_) {
        const float *b = lowpass->b, *a = lowpass->a;
        v4_store_pair(table->pair, v4_set(b[0], b[0], b[1], b[1]), v4_set(b[2], b[2], a[1], a[1]));
        v4_store(table->last, v4_set(a[2], a[2], 0.0f, 0.0f));
    }

    bool combed() const { return comb.L > 0; }

    template <bool kCombed>
    inline int32_t span(int32_t remaining) {
        return kCombed ? comb.span(remaining) : remaining;
    }

    // One frame: the middle, high and low pairs in; the band sum to (low_l,
    // low_r), the low-passed pair to (mid_l, mid_r).
    template <bool kCombed>
    inline void run(f32x2 m, f32x2 high, f32x2 low) {
        if (kCombed) m = comb.run(m);
        const f32x2 h = high + m;
        const f32x2 w = low + h;
        lanes_store0(low_l++, w);
        lanes_store1(low_r++, w);
        V4TableWalk c(k->pair);
        v4 q0, q1;
        c.pair(q0, q1);
        const v4 q2 = c.one();
        const f32x2 y = section_step(h, v4_low(q0), v4_high(q0), v4_low(q1), v4_high(q1),
                                     v4_low(q2), s0, s1);
        lanes_store0(mid_l++, y);
        lanes_store1(mid_r++, y);
    }

    void save(DelayLine* line, IirFilter* lowpass) const {
        if (combed()) comb.save(line);
        lanes_store(lowpass->state, s0);
        lanes_store(lowpass->state + 2, s1);
    }
};

}  // namespace sur

#endif
