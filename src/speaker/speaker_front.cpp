// The speaker front's fused pass; see speaker_front.h.
#include "speaker/speaker_front.h"

#include "base/float_mode.h"
#include "base/lane_math.h"
#include "base/v4.h"
#include "base/v4_runs.h"
#include "base/v4_table.h"
#include "speaker/speaker_front_step.h"

namespace sur {
namespace {

// The three equalising sections and the side's mono section in two
// four-lane vectors, skewed as in run_skewed (kernels/skewed_cascade.h):
// vector 0 holds sections 0 and 1 ({A, B} each), vector 1 section 2 ({A, B})
// and the side section twice (lanes 2 and 3 run the same recursion on the
// same input, so both hold its state). At step t section k takes sample
// t - k and the side section the side of sample t - 3, formed from section
// 2's output of the step before; the recombination of sample t - 3 then
// comes out in lanes 2 and 3 of one vector, left and right:
//   {side, side, mid, mid} = ({a, a, a, a} + {-b, -b, b, b}) * matrix_gain
//   (a - b is a + (-b) exactly), x1 = {section 1's output, side, side},
//   out = ({.., .., mid, mid} + {.., .., q, -q}) + {.., .., w, -w},
// w = side*space_gain: mid - q is mid + (-q) and d - w is d + (-w) exactly.
// Every lane does the operations of its plain kernel in order.
struct FrontCascade {
    // b0, b1, b2, a1, a2 of vector 0, then of vector 1, in the order step()
    // takes them (kept apart from the states, which stay in registers).
    const float* table;
    v4 s0[2], s1[2], y[2];
    v4 matrix, space;
    v4mask flip_low, flip_last;

    SUR_LANE_INLINE FrontCascade(IirFilter* const* f, const IirFilter* side, float matrix_gain,
                                 float space_gain, float (*coef)[4])
        : table(&coef[0][0]) {
        float t[5][8];
        float st[2][8];
        section_lanes<8>(f, 3, t, st);
        const float side_coef[5] = {side->b[0], side->b[1], side->b[2], side->a[1], side->a[2]};
        for (int r = 0; r < 5; ++r) t[r][6] = t[r][7] = side_coef[r];
        st[0][6] = st[0][7] = side->state[0];
        st[1][6] = st[1][7] = side->state[1];
        for (int j = 0; j < 2; ++j) {
            for (int r = 0; r < 5; ++r)
                for (int lane = 0; lane < 4; ++lane) coef[5 * j + r][lane] = t[r][4 * j + lane];
            s0[j] = v4_load(st[0] + 4 * j);
            s1[j] = v4_load(st[1] + 4 * j);
            y[j] = v4_dup(0.0f);
        }
        matrix = v4_dup(matrix_gain);
        space = v4_dup(space_gain);
#if SUR_NEON_LANES && defined(__aarch64__)
        const uint32_t low[4] = {0u, 0x80000000u, 0u, 0x80000000u};
#else
        const uint32_t low[4] = {0x80000000u, 0x80000000u, 0u, 0u};
#endif
        const uint32_t last[4] = {0u, 0u, 0u, 0x80000000u};
        flip_low = v4_mask(low);
        flip_last = v4_mask(last);
    }

    SUR_LANE_INLINE void save(IirFilter* const* f, IirFilter* side) const {
        float st[2][8];
        for (int j = 0; j < 2; ++j) {
            v4_store(st[0] + 4 * j, s0[j]);
            v4_store(st[1] + 4 * j, s1[j]);
        }
        save_section_lanes<8>(f, 3, st);
        side->state[0] = st[0][6];
        side->state[1] = st[1][6];
    }

    // One step; x0 = {input pair, section 0's last output}. Returns the
    // recombined sample of the side section's step in lanes 2 and 3. Masked:
    // only lanes whose mask is set keep their new state. Without Recombine,
    // returns {side, side, mid, mid} of that sample instead, its q in lanes
    // 2 and 3 of y[1], for front_recombine over four samples at once.
    template <bool Masked, bool Recombine = true>
    SUR_LANE_INLINE v4 step(const v4& x0, const v4mask* mask) {
        const float* k = table;
        v4_table_pin(k, y[0]);
#if SUR_NEON_LANES && defined(__aarch64__)
        // AArch64: the sums a + (-b), a + (-b), a + b, a + b as pairwise
        // sums of {a, -b, a, -b} and {a, b, a, b} (flip_low flips lanes 1
        // and 3 here).
        const v4 ab = v4_low_half_twice(y[1]);
        const v4 side_mid = v4_mul(v4_pair_sums(v4_flip(ab, flip_low), ab), matrix);
#else
        const v4 a = v4_dup_lane<0>(y[1]);
        const v4 b = v4_flip(v4_dup_lane<1>(y[1]), flip_low);
        const v4 side_mid = v4_mul(v4_add(a, b), matrix);
#endif
        const v4 x1 = v4_shift2(y[0], side_mid);
        const v4* x[2] = {&x0, &x1};
        for (int j = 0; j < 2; ++j) {
            const v4 b0 = v4_load_step(k);
            const v4 b1 = v4_load_step(k);
            const v4 b2 = v4_load_step(k);
            const v4 a1 = v4_load_step(k);
            const v4 a2 = v4_load_step(k);
            if (!Masked) {
                y[j] = section_step(*x[j], b0, b1, b2, a1, a2, s0[j], s1[j]);
                continue;
            }
            v4 n0, n1;
            y[j] = section_next(*x[j], b0, b1, b2, a1, a2, s0[j], s1[j], n0, n1);
            s0[j] = v4_select(mask[j], n0, s0[j]);
            s1[j] = v4_select(mask[j], n1, s1[j]);
        }
        if constexpr (!Recombine) {
            v4_step_fence(y[0], y[1], s0[0], s0[1], s1[0], s1[1]);
            return side_mid;
        }
        const v4 w = v4_flip(v4_mul(x1, space), flip_last);
        v4_step_fence(y[0], y[1], s0[0], s0[1], s1[0], s1[1]);
        return v4_add(v4_add(side_mid, v4_flip(y[1], flip_last)), w);
    }

    // Ramp step t of n frames (lag 3): the lanes of section k (the side
    // section k = 3) keep their state unless 0 <= t - k < n; sample t - 3 is
    // written once it exists.
    SUR_LANE_INLINE void ramp(int32_t t, int32_t n, float* left, float* right) {
        uint32_t m[8];
        for (int lane = 0; lane < 8; ++lane) {
            const int32_t k = lane / 2;
            m[lane] = (t - k >= 0 && t - k < n) ? 0xffffffffu : 0u;
        }
        const v4mask mask[2] = {v4_mask(m), v4_mask(m + 4)};
        const float in[4] = {t < n ? left[t] : 0.0f, t < n ? right[t] : 0.0f, 0.0f, 0.0f};
        const v4 o = step<true>(v4_lows(v4_load(in), y[0]), mask);
        if (t >= 3) {
            v4_store_lane<2>(left + t - 3, o);
            v4_store_lane<3>(right + t - 3, o);
        }
    }
};

// The front with the three sections: the ramp steps (some lanes without a
// sample) one at a time with masks, the steady steps four at a time from
// whole vectors of the two planes, written back four frames at a time.
void run_front3(IirFilter* const* f, IirFilter* side, float matrix_gain, float space_gain,
                float* left, float* right, int32_t n) {
    alignas(16) float coef[10][4];
    FrontCascade c(f, side, matrix_gain, space_gain, coef);
    constexpr int lag = 3;
    const int32_t steps = n + lag;
    int32_t t = 0;
    for (; t < lag && t < steps; ++t) c.ramp(t, n, left, right);
    // Sample t is read at step t and written at step t + 3, after the
    // group that read it.
#if SUR_NEON_LANES && defined(__aarch64__)
    // AArch64: groups of four frames in runs of four groups, so that the
    // prefetch (every 16 frames, t = 3 mod 16 at a run's start) is decided
    // once per run instead of once per group; the last groups (fewer than
    // 16 frames left, none to prefetch) one by one. The four samples' mid, side
    // and q are gathered into vectors of four frames, recombined once and
    // stored as they come out.
    const auto group = [&](int32_t t) __attribute__((always_inline)) {
        v4 p01, p23;
        v4_zip(v4_load(left + t), v4_load(right + t), p01, p23);
        const v4 m0 = c.step<false, false>(v4_lows_zip(p01, c.y[0]), nullptr);
        const v4 q0 = c.y[1];
        const v4 m1 = c.step<false, false>(v4_shift2(p01, c.y[0]), nullptr);
        const v4 q1 = c.y[1];
        const v4 m2 = c.step<false, false>(v4_lows_zip(p23, c.y[0]), nullptr);
        const v4 q2 = c.y[1];
        const v4 m3 = c.step<false, false>(v4_shift2(p23, c.y[0]), nullptr);
        const v4 q3 = c.y[1];
        const v4 sm01 = v4_trn_even(m0, m1), sm23 = v4_trn_even(m2, m3);
        const v4 side = v4_lows_zip(sm01, sm23), mid = v4_highs_zip(sm01, sm23);
        const v4 q = v4_highs_zip(v4_trn_even(q0, q1), v4_trn_even(q2, q3));
        const v4 w = v4_mul(side, c.space);
        v4 l, r;
        front_recombine(mid, q, w, l, r);
        v4_store(left + t - lag, l);
        v4_store(right + t - lag, r);
    };
    for (; t + 16 <= n;) {
        if (n - t > 64) {
            lanes_prefetch(left + t + 64);
            lanes_prefetch(right + t + 64);
        }
        for (const int32_t run_end = t + 16; t < run_end; t += 4) group(t);
    }
    for (; t + 4 <= n; t += 4) group(t);
#else
    for (; t + 4 <= n; t += 4) {
        if ((t & 15) == 3 && n - t > 64) {
            lanes_prefetch(left + t + 64);
            lanes_prefetch(right + t + 64);
        }
        v4 p01, p23;
        v4_zip(v4_load(left + t), v4_load(right + t), p01, p23);
        const v4 o0 = c.step<false>(v4_lows(p01, c.y[0]), nullptr);
        const v4 o1 = c.step<false>(v4_shift2(p01, c.y[0]), nullptr);
        const v4 o2 = c.step<false>(v4_lows(p23, c.y[0]), nullptr);
        const v4 o3 = c.step<false>(v4_shift2(p23, c.y[0]), nullptr);
        v4 l, r;
        v4_unzip(v4_highs(o0, o1), v4_highs(o2, o3), l, r);
        v4_store(left + t - lag, l);
        v4_store(right + t - lag, r);
    }
#endif
    for (; t < n; ++t) {
        const float in[4] = {left[t], right[t], 0.0f, 0.0f};
        const v4 o = c.step<false>(v4_lows(v4_load(in), c.y[0]), nullptr);
        v4_store_lane<2>(left + t - lag, o);
        v4_store_lane<3>(right + t - lag, o);
    }
    for (; t < steps; ++t) c.ramp(t, n, left, right);
    c.save(f, side);
}

}  // namespace

bool speaker_front_narrow(IirFilter* const* sections, int count, IirFilter* side_filter,
                          float matrix_gain, float space_gain, float* left, float* right,
                          int32_t n) {
    if (!speaker_front_fits(sections, count, side_filter, n)) return false;
    const BlockFloatMode mode;
    if (count == 3) {
        run_front3(sections, side_filter, matrix_gain, space_gain, left, right, n);
        return true;
    }
    const SpeakerIn in{left, right, n};
    // Sample t of the cascade's output: left is read at step t + count - 1
    // at the latest, before sample t is written.
    SpeakerOut out{left, right, matrix_gain, space_gain, ScalarSection(side_filter)};
    if (count <= 2)
        out = run_skewed<1>(sections, count, n, in, out);
    else if (count <= 4)
        out = run_skewed<2>(sections, count, n, in, out);
    else
        out = run_skewed<3>(sections, count, n, in, out);
    out.side_section.save(side_filter);
    return true;
}

bool speaker_front(IirFilter* const* sections, int count, IirFilter* side_filter, float matrix_gain,
                   float space_gain, float* left, float* right, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes())
        return speaker_front_wide(sections, count, side_filter, matrix_gain, space_gain, left,
                                  right, n);
#endif
    return speaker_front_narrow(sections, count, side_filter, matrix_gain, space_gain, left, right,
                                n);
}

}  // namespace sur
