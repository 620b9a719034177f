// One frame of the headphone band sum, shared by band_sum_lowpass and the
// crossover pass that feeds it directly: the crossed comb on the middle
// pair (lane 0 fed back from channel B's output L frames earlier, lane 1
// from A's), h = high + combed middle, low + h, and the two-lane low-pass on
// h. The comb's line keeps its circular layout and position exactly as
// xt_delay_filter leaves them. Runs in the caller's (block) mode.
#ifndef SUR_BAND_SUM_STEP_H
#define SUR_BAND_SUM_STEP_H

#include <stddef.h>
#include <stdint.h>

#include "base/lane_math.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "base/v4_runs.h"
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
        finish(m, high, low, sum, lowpassed);
    }

    // The frame after the comb: m is the middle pair as combed (or as it is
    // without a comb).
    inline void finish(f32x2 m, f32x2 high, f32x2 low, f32x2& sum, f32x2& lowpassed) {
        v4 q0, q1, q2;
        if constexpr (kV4TableInLoop) {
            V4TableWalk c(k->row[0]);
            c.pair<0>(q0, q1);
            q2 = c.one<1>();
        } else {
            held.pair<0>(q0, q1);
            q2 = held.one<1>();
        }
        finish(m, high, low, v4_low(q0), v4_high(q0), v4_low(q1), v4_high(q1), v4_low(q2), sum,
               lowpassed);
    }
    // The same with the low-pass's coefficients b0, b1, b2, a1, a2 given.
    inline void finish(f32x2 m, f32x2 high, f32x2 low, f32x2 b0, f32x2 b1, f32x2 b2, f32x2 a1,
                       f32x2 a2, f32x2& sum, f32x2& lowpassed) {
        const f32x2 h = high + m;
        sum = low + h;
        lowpassed = section_step(h, b0, b1, b2, a1, a2, s0, s1);
    }

    void save(DelayLine* line, IirFilter* lowpass) const {
        if (combed()) comb.save(line);
        save_lowpass(lowpass);
    }
    void save_lowpass(IirFilter* lowpass) const {
        lanes_store(lowpass->state, s0);
        lanes_store(lowpass->state + 2, s1);
    }
};

// The crossed comb of a short line for a pass that takes the frames in
// chunks: the line's outputs, oldest first, as pairs {A, B} in a run `h` of
// 2 * (L + chunk) floats, the L outputs before the chunk and then the
// chunk's own, so that frame i of the chunk takes its feedback from pair i
// and leaves its output at pair i + L, with no wrap to test. Between chunks
// the last L pairs move to the front (next_chunk()); save() puts them back
// into the line in the layout and at the position xt_delay_filter leaves.
// Lines of 1 .. kMaxLength frames.
struct CrossCombRun {
    static constexpr int32_t kMaxLength = 64;
    float* h;
    ptrdiff_t ahead;  // 2L: from a frame's feedback pair to its output pair
    int32_t L;
    f32x2 g;

    CrossCombRun(const DelayLine* line, float* history)
        : h(history), ahead(2 * static_cast<ptrdiff_t>(line->length)), L(line->length),
          g(lanes_dup(line->gain)) {
        const float* u = line->buffer;
        int32_t k = line->position;
        for (int32_t j = 0; j < L; ++j) {
            h[2 * j] = u[k];
            h[2 * j + 1] = u[L + k];
            if (++k == L) k = 0;
        }
    }

    // The combed pair of input pair x for the frame whose feedback pair is
    // at `at` (h + 2i for frame i of the chunk).
    SUR_LANE_INLINE f32x2 run(f32x2 x, float* at) const {
        const f32x2 y = cross_comb_out(x, g, lanes_swap(lanes_load(at)));
        lanes_store(at + ahead, y);
        return y;
    }

    // After a chunk of `count` frames.
    SUR_LANE_INLINE void next_chunk(int32_t count) { v4_move_down(h, h + 2 * count, 2 * L); }

    // The line after n frames in all.
    void save(DelayLine* line, int32_t n) const {
        const int32_t p = static_cast<int32_t>((static_cast<int64_t>(line->position) + n) % L);
        float* u = line->buffer;
        int32_t k = p;
        for (int32_t j = 0; j < L; ++j) {
            u[k] = h[2 * j];
            u[L + k] = h[2 * j + 1];
            if (++k == L) k = 0;
        }
        line->position = p;
    }
};

}  // namespace sur

#endif
