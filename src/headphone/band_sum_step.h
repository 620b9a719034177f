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
#include "base/v4_table.h"
#include "delay/cross_comb_step.h"
#include "delay/delay_line.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {

// The low-pass's coefficients, each in two lanes, as the step reads them
// (V4TableWalk on every frame, or held in registers): the rows {b0, b1 | b2,
// a1} and a2 alone.
struct alignas(16) BandSumTable {
    float row[2][8];
};

// With a comb (kCombed) the frames go in spans that end where its ring wraps
// (span()).
struct BandSumStep {
    CrossCombStep comb;
    const BandSumTable* k;
    V4HeldRows<kV4TableInLoop ? 1 : 2> held;
    f32x2 s0, s1;

    // Fills `table` from `lowpass`; it must outlive the step.
    BandSumStep(const DelayLine* line, const IirFilter* lowpass, BandSumTable* table)
        : comb(line),
          k(fill(table, lowpass)),
          held(table->row[0]),
          s0(lanes_load(lowpass->state)),
          s1(lanes_load(lowpass->state + 2)) {}

    static const BandSumTable* fill(BandSumTable* table, const IirFilter* lowpass) {
        const float *b = lowpass->b, *a = lowpass->a;
        v4_store_pair(table->row[0], v4_set(b[0], b[0], b[1], b[1]),
                      v4_set(b[2], b[2], a[1], a[1]));
        v4_store_pair(table->row[1], v4_dup(a[2]), v4_dup(a[2]));
        return table;
    }

    bool combed() const { return comb.L > 0; }

    template <bool kCombed>
    inline int32_t span(int32_t remaining) {
        return kCombed ? comb.span(remaining) : remaining;
    }

    // One frame: the middle, high and low pairs in; the band sum and its
    // low-passed pair out.
    template <bool kCombed>
    inline void run(f32x2 m, f32x2 high, f32x2 low, f32x2& sum, f32x2& lowpassed) {
        if (kCombed) m = comb.run(m);
        const f32x2 h = high + m;
        sum = low + h;
        v4 q0, q1, q2;
        if constexpr (kV4TableInLoop) {
            V4TableWalk c(k->row[0]);
            c.pair<0>(q0, q1);
            q2 = c.one<1>();
        } else {
            held.pair<0>(q0, q1);
            q2 = held.one<1>();
        }
        lowpassed = section_step(h, v4_low(q0), v4_high(q0), v4_low(q1), v4_high(q1),
                                 v4_low(q2), s0, s1);
    }

    void save(DelayLine* line, IirFilter* lowpass) const {
        if (combed()) comb.save(line);
        lanes_store(lowpass->state, s0);
        lanes_store(lowpass->state + 2, s1);
    }
};

}  // namespace sur

#endif
