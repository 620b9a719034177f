// The loop of the headphone front (front_pass.h), inlined into each of its
// encodings: the form every processor takes and the eight-lane processors'.
#ifndef SUR_FRONT_PASS_BODY_H
#define SUR_FRONT_PASS_BODY_H

#include <stdint.h>

#include <type_traits>

#include "base/lanes.h"
#include "base/v4.h"
#include "base/v4_runs.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {

// ---- the front of the graph -------------------------------------------------
//
// Input gain, the two-lane highpass, mid and side, the four mono sections
// and the weighted recombination, sample by sample in one loop. The work is
// a handful of independent recurrences (the highpass pair and the four
// sections), which overlap in the processor instead of running one block
// pass after another; the intermediate planes are never stored. Everything
// runs in the block's mode, so the mono sections' scalar arithmetic and the
// two-lane arithmetic flush alike.

// The outputs of frames [0, count) from the staged step vectors, four frames
// per vector: st + 4t + 1 holds {shelf, lowpass, side, peak} of frame t (the
// peak's output of frame t comes one step later, as lane 0 of step t + 1).
inline __attribute__((always_inline)) void front_outputs(const float* st, float mid_gain,
                                                         float side_gain, float* left, float* right,
                                                         float* bass, int32_t count) {
    const v4 mg = v4_dup(mid_gain), sg = v4_dup(side_gain);
    int32_t t = 0;
    for (; t + 4 <= count; t += 4) {
        v4 sh, lp, sd, pk;
        v4_load_transposed(st + 4 * t + 1, sh, lp, sd, pk);
        const v4 pa = v4_mul(pk, mg);
        const v4 qb = v4_mul(sd, sg);
        v4_store(bass + t, lp);
        v4_store(left + t, v4_add(pa, qb));
        v4_store(right + t, v4_sub(pa, qb));
    }
    for (; t < count; ++t) {
        const float pa = st[4 * t + 4] * mid_gain;
        const float qb = st[4 * t + 3] * side_gain;
        bass[t] = st[4 * t + 2];
        left[t] = pa + qb;
        right[t] = pa - qb;
    }
}

// With `stage` (4n floats), the loop stores each step's four outputs as one
// vector and the recombination runs afterwards, four frames per vector.
inline __attribute__((always_inline)) void front_pass(IirFilter* highpass, IirFilter* lowpass,
                                                      IirFilter* shelf, IirFilter* peak,
                                                      IirFilter* side_filter, float input_gain,
                                                      float mid_gain, float side_gain, float* left,
                                                      float* right, float* bass, int32_t n,
                                                      float* stage) {
    const f32x2 g = lanes_dup(input_gain);
    const f32x2 b0 = lanes_dup(highpass->b[0]), b1 = lanes_dup(highpass->b[1]),
                b2 = lanes_dup(highpass->b[2]);
    const f32x2 a1 = lanes_dup(highpass->a[1]), a2 = lanes_dup(highpass->a[2]);
    f32x2 s0 = lanes_load(highpass->state);
    f32x2 s1 = lanes_load(highpass->state + 2);
    // The four mono sections in the lanes of one vector: {peak, shelf,
    // low-pass, side filter}, the peak one sample behind (it takes the
    // shelf's output of the previous step).
    IirFilter* const mono[4] = {peak, shelf, lowpass, side_filter};
    float t[7][4];
    for (int k = 0; k < 4; ++k) {
        t[0][k] = mono[k]->b[0];
        t[1][k] = mono[k]->b[1];
        t[2][k] = mono[k]->b[2];
        t[3][k] = mono[k]->a[1];
        t[4][k] = mono[k]->a[2];
        t[5][k] = mono[k]->state[0];
        t[6][k] = mono[k]->state[1];
    }
    const v4 mb0 = v4_load(t[0]), mb1 = v4_load(t[1]), mb2 = v4_load(t[2]);
    const v4 ma1 = v4_load(t[3]), ma2 = v4_load(t[4]);
    v4 ms0 = v4_load(t[5]), ms1 = v4_load(t[6]);
    static const uint32_t kFirst[4] = {0u, 0xffffffffu, 0xffffffffu, 0xffffffffu};
    static const uint32_t kLast[4] = {0xffffffffu, 0u, 0u, 0u};
    // The previous step's outputs: lane 1 feeds the peak, lane 3 (the side)
    // waits for the peak's output of the same sample.
    v4 prev = v4_dup(0.0f);
    float side_out = 0.0f;
    // One step of the four lanes on x; returns y.
    auto mono_step = [&](v4 x, const v4mask* mask) {
        v4 n0, n1;
        const v4 y = section_next(x, mb0, mb1, mb2, ma1, ma2, ms0, ms1, n0, n1);
        if (mask) {
            ms0 = v4_select(*mask, n0, ms0);
            ms1 = v4_select(*mask, n1, ms1);
        } else {
            ms0 = n0;
            ms1 = n1;
        }
        return y;
    };
    // One step on the input pair `in`: returns the four lanes' outputs.
    auto step = [&](f32x2 in, const v4mask* mask) SUR_LANE_INLINE_LAMBDA {
        const f32x2 x = in * g;
        const f32x2 y = section_step(x, b0, b1, b2, a1, a2, s0, s1);
        // Mid in lane 0 of one pair and lane 1 of another, side in lane 0:
        // hl + hr and hl - hr.
        const f32x2 swapped = lanes_swap(y);
        const v4 x4 = v4_front_lanes(y + swapped, swapped + y, y - swapped, prev);
        const v4 y4 = mono_step(x4, mask);
        prev = y4;
        return y4;
    };
    // Staged or not as a type, so that each loop is compiled for its case.
    auto sample = [&](int32_t i, const v4mask* mask, auto staged) {
        const v4 y4 = step(lanes_load2(left + i, right + i), mask);
        if constexpr (decltype(staged)::value) {
            v4_store(stage + 4 * i, y4);
            return;
        }
        float o[4];
        v4_store(o, y4);
        bass[i] = o[2];
        if (i > 0) {
            // Sample i-1 complete: its peak output and side output.
            const float pa = o[0] * mid_gain;
            const float qb = side_out * side_gain;
            left[i - 1] = pa + qb;
            right[i - 1] = pa - qb;
        }
        side_out = o[3];
    };
    const v4mask first = v4_mask(kFirst), last = v4_mask(kLast);
    // The samples in runs of up to 16, the next lines fetched between runs.
    auto run = [&](auto staged) SUR_LANE_INLINE_LAMBDA {
        sample(0, &first, staged);
#if SUR_NEON_LANES && defined(__aarch64__)
        // AArch64, staged: one run, the processor's own prefetch following
        // the two input streams, each pointer stepped by its load or store
        // (the empty asm statements keep them apart, where GCC would have
        // one index and an address sum per access).
        if constexpr (decltype(staged)::value) {
            float* st = stage + 4;
            const float* r = right + 1;
            for (const float* l = left + 1; l < left + n;) {
                v4_store(st, step(lanes_load2(l, r), nullptr));
                ++l;
                ++r;
                st += 4;
                SUR_V4_STEP_NEON(l);
                SUR_V4_STEP_NEON(r);
                SUR_V4_STEP_NEON(st);
            }
            return;
        }
#endif
        for (int32_t i = 1; i < n;) {
            const int32_t end = (i | 15) + 1 < n ? (i | 15) + 1 : n;
            for (; i < end; ++i) sample(i, nullptr, staged);
            if (n - i > 64) {
                lanes_prefetch(left + i + 64);
                lanes_prefetch(right + i + 64);
            }
        }
    };
    if (stage)
        run(std::true_type{});
    else
        run(std::false_type{});
    {
        float o[4];
        const f32x2 zero = lanes_dup(0.0f);
        v4_store(o, mono_step(v4_front_lanes(zero, zero, zero, prev), &last));
        if (stage) {
            front_outputs(stage, mid_gain, side_gain, left, right, bass, n - 1);
            bass[n - 1] = stage[4 * (n - 1) + 2];
            side_out = stage[4 * (n - 1) + 3];
        }
        const float pa = o[0] * mid_gain;
        const float qb = side_out * side_gain;
        left[n - 1] = pa + qb;
        right[n - 1] = pa - qb;
    }
    lanes_store(highpass->state, s0);
    lanes_store(highpass->state + 2, s1);
    v4_store(t[5], ms0);
    v4_store(t[6], ms1);
    for (int k = 0; k < 4; ++k) {
        mono[k]->state[0] = t[5][k];
        mono[k]->state[1] = t[6][k];
    }
}

}  // namespace sur

#endif
