// The single-precision three-band split's lanes and loop, shared by the
// plain split (crossover_split.cpp) and the engines' passes that consume the
// bands as they come (the headphone band sum, the speaker's combed split).
//
// Single precision (streams below 88200 Hz): four-lane vectors in the
// two-lane kernels' flush-to-zero mode. The low and high bands, both of
// order 4, share one vector of lanes {low L, low R, high L, high R}. The
// middle band (order 6) keeps its six delay values of both channels in three
// vectors, stage k beside stage k + 3:
//   P0 = {s0 L, s0 R, s3 L, s3 R}, P1 = {s1, s4}, P2 = {s2, s5}
// so that one vector operation updates two stages of both channels, and each
// lane evaluates exactly the kernel's expression for its stage:
//   s(k-1) = (bk*x - ak*y) + s(k),   s5 = b6*x - a6*y
// The last stage has no successor; its lanes add -0, which leaves every value
// (zeros of either sign, infinities, NaNs) unchanged.
#ifndef SUR_CROSSOVER_SPLIT_LANES_H
#define SUR_CROSSOVER_SPLIT_LANES_H

#include <stdint.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {
namespace split {

#if SUR_NEON_LANES

// NEON intrinsics throughout: on ARMv7 this keeps the work in NEON (which
// flushes subnormals, like the two-lane kernels) rather than scalar VFP.
struct f32x4 {
    float32x4_t v;
};
inline f32x4 q_set(float a, float b, float c, float d) {
    float32x4_t v = vdupq_n_f32(a);
    v = vsetq_lane_f32(b, v, 1);
    v = vsetq_lane_f32(c, v, 2);
    return f32x4{vsetq_lane_f32(d, v, 3)};
}
inline f32x4 q_dup(float a) { return f32x4{vdupq_n_f32(a)}; }
// {l, r, l, r}
inline f32x4 q_pair_twice(const float* l, const float* r) {
    const float32x2_t lr = vld1_lane_f32(r, vld1_dup_f32(l), 1);
    return f32x4{vcombine_f32(lr, lr)};
}
// {v0, v1, v0, v1}
inline f32x4 q_low_twice(f32x4 v) {
    const float32x2_t lo = vget_low_f32(v.v);
    return f32x4{vcombine_f32(lo, lo)};
}
// {v2, v3, w0, w1}
inline f32x4 q_high_low(f32x4 v, f32x4 w) {
    return f32x4{vcombine_f32(vget_high_f32(v.v), vget_low_f32(w.v))};
}
inline f32x4 operator+(f32x4 a, f32x4 b) { return f32x4{vaddq_f32(a.v, b.v)}; }
inline f32x4 operator-(f32x4 a, f32x4 b) { return f32x4{vsubq_f32(a.v, b.v)}; }
inline f32x4 operator*(f32x4 a, f32x4 b) { return f32x4{vmulq_f32(a.v, b.v)}; }
template <int k>
inline void q_store_lane(float* p, f32x4 v) {
    vst1q_lane_f32(p, v.v, k);
}
template <int k>
inline float q_lane(f32x4 v) {
    return vgetq_lane_f32(v.v, k);
}

#else

typedef float v4sf __attribute__((vector_size(16)));
struct f32x4 {
    v4sf v;
};
inline f32x4 q_set(float a, float b, float c, float d) { return f32x4{v4sf{a, b, c, d}}; }
inline f32x4 q_dup(float a) { return f32x4{v4sf{a, a, a, a}}; }
inline f32x4 q_pair_twice(const float* l, const float* r) {
    const float a = *l, b = *r;
    return f32x4{v4sf{a, b, a, b}};
}
inline f32x4 q_low_twice(f32x4 v) { return f32x4{__builtin_shufflevector(v.v, v.v, 0, 1, 0, 1)}; }
inline f32x4 q_high_low(f32x4 v, f32x4 w) {
    return f32x4{__builtin_shufflevector(v.v, w.v, 2, 3, 4, 5)};
}
inline f32x4 operator+(f32x4 a, f32x4 b) { return f32x4{a.v + b.v}; }
inline f32x4 operator-(f32x4 a, f32x4 b) { return f32x4{a.v - b.v}; }
inline f32x4 operator*(f32x4 a, f32x4 b) { return f32x4{a.v * b.v}; }
template <int k>
inline void q_store_lane(float* p, f32x4 v) {
    *p = v.v[k];
}
template <int k>
inline float q_lane(f32x4 v) {
    return v.v[k];
}

#endif

inline bool standard_orders(const IirFilter* low, const IirFilter* mid, const IirFilter* high) {
    return low->order == 4 && mid->order == 6 && high->order == 4;
}

// The single-precision split over n frames; sink(i, y, ym) takes frame i's
// bands as they come: y = {low L, low R, high L, high R}, ym = {mid L, mid R,
// mid L, mid R}.
template <typename Sink>
void split_single_each(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                       const float* right, int32_t n, Sink sink) {
    FlushSubnormals flush;
    // Low and high: lanes {low L, low R, high L, high R}.
    const float *la = lo->a, *lb = lo->b, *ha = hi->a, *hb = hi->b;
    const f32x4 b0 = q_set(lb[0], lb[0], hb[0], hb[0]);
    const f32x4 b1 = q_set(lb[1], lb[1], hb[1], hb[1]);
    const f32x4 b2 = q_set(lb[2], lb[2], hb[2], hb[2]);
    const f32x4 b3 = q_set(lb[3], lb[3], hb[3], hb[3]);
    const f32x4 b4 = q_set(lb[4], lb[4], hb[4], hb[4]);
    const f32x4 a1 = q_set(la[1], la[1], ha[1], ha[1]);
    const f32x4 a2 = q_set(la[2], la[2], ha[2], ha[2]);
    const f32x4 a3 = q_set(la[3], la[3], ha[3], ha[3]);
    const f32x4 a4 = q_set(la[4], la[4], ha[4], ha[4]);
    float* const ls = lo->state;
    float* const hs = hi->state;
    f32x4 s0 = q_set(ls[0], ls[1], hs[0], hs[1]);
    f32x4 s1 = q_set(ls[2], ls[3], hs[2], hs[3]);
    f32x4 s2 = q_set(ls[4], ls[5], hs[4], hs[5]);
    f32x4 s3 = q_set(ls[6], ls[7], hs[6], hs[7]);

    // Middle: stage k beside stage k + 3.
    const float *ma = mi->a, *mb = mi->b;
    const f32x4 m_b0 = q_dup(mb[0]);
    const f32x4 m_b1 = q_set(mb[1], mb[1], mb[4], mb[4]);
    const f32x4 m_a1 = q_set(ma[1], ma[1], ma[4], ma[4]);
    const f32x4 m_b2 = q_set(mb[2], mb[2], mb[5], mb[5]);
    const f32x4 m_a2 = q_set(ma[2], ma[2], ma[5], ma[5]);
    const f32x4 m_b3 = q_set(mb[3], mb[3], mb[6], mb[6]);
    const f32x4 m_a3 = q_set(ma[3], ma[3], ma[6], ma[6]);
    const f32x4 minus_zero = q_dup(-0.0f);
    float* const ms = mi->state;
    f32x4 p0 = q_set(ms[0], ms[1], ms[6], ms[7]);
    f32x4 p1 = q_set(ms[2], ms[3], ms[8], ms[9]);
    f32x4 p2 = q_set(ms[4], ms[5], ms[10], ms[11]);

    for (int32_t i = 0; i < n; ++i) {
        const f32x4 x = q_pair_twice(left + i, right + i);
        // Low and high bands.
        const f32x4 y = section_out(s0, b0, x);
        s0 = section_stage(b1, x, a1, y, s1);
        s1 = section_stage(b2, x, a2, y, s2);
        s2 = section_stage(b3, x, a3, y, s3);
        s3 = section_last(b4, x, a4, y);
        // Middle band; ym = {y L, y R, y L, y R}.
        const f32x4 ym = section_out(q_low_twice(p0), m_b0, x);
        const f32x4 next = q_high_low(p0, minus_zero);  // {s3, -0}
        p0 = section_stage(m_b1, x, m_a1, ym, p1);
        p1 = section_stage(m_b2, x, m_a2, ym, p2);
        p2 = section_stage(m_b3, x, m_a3, ym, next);
        sink(i, y, ym);
    }

    const f32x4 ss[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k) {
        ls[2 * k] = q_lane<0>(ss[k]);
        ls[2 * k + 1] = q_lane<1>(ss[k]);
        hs[2 * k] = q_lane<2>(ss[k]);
        hs[2 * k + 1] = q_lane<3>(ss[k]);
    }
    const f32x4 pp[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        ms[2 * k] = q_lane<0>(pp[k]);
        ms[2 * k + 1] = q_lane<1>(pp[k]);
        ms[2 * k + 6] = q_lane<2>(pp[k]);
        ms[2 * k + 7] = q_lane<3>(pp[k]);
    }
}

}  // namespace split
}  // namespace sur

#endif
