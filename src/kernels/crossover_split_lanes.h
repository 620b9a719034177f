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

#include <stddef.h>
#include <stdint.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "filters/iir_filter.h"
#include "kernels/section_step.h"

namespace sur {
namespace split {

// The six consecutive planes of n floats from `out` that the split writes:
// low L, low R, mid L, mid R, high L, high R.
struct SplitPlanes {
    float *low_l, *low_r, *mid_l, *mid_r, *high_l, *high_r;
};
inline SplitPlanes split_planes(float* out, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    return SplitPlanes{
        out, out + stride, out + 2 * stride, out + 3 * stride, out + 4 * stride, out + 5 * stride};
}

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
    const v4 b0 = v4_set(lb[0], lb[0], hb[0], hb[0]);
    const v4 b1 = v4_set(lb[1], lb[1], hb[1], hb[1]);
    const v4 b2 = v4_set(lb[2], lb[2], hb[2], hb[2]);
    const v4 b3 = v4_set(lb[3], lb[3], hb[3], hb[3]);
    const v4 b4 = v4_set(lb[4], lb[4], hb[4], hb[4]);
    const v4 a1 = v4_set(la[1], la[1], ha[1], ha[1]);
    const v4 a2 = v4_set(la[2], la[2], ha[2], ha[2]);
    const v4 a3 = v4_set(la[3], la[3], ha[3], ha[3]);
    const v4 a4 = v4_set(la[4], la[4], ha[4], ha[4]);
    float* const ls = lo->state;
    float* const hs = hi->state;
    v4 s0 = v4_set(ls[0], ls[1], hs[0], hs[1]);
    v4 s1 = v4_set(ls[2], ls[3], hs[2], hs[3]);
    v4 s2 = v4_set(ls[4], ls[5], hs[4], hs[5]);
    v4 s3 = v4_set(ls[6], ls[7], hs[6], hs[7]);

    // Middle: stage k beside stage k + 3.
    const float *ma = mi->a, *mb = mi->b;
    const v4 m_b0 = v4_dup(mb[0]);
    const v4 m_b1 = v4_set(mb[1], mb[1], mb[4], mb[4]);
    const v4 m_a1 = v4_set(ma[1], ma[1], ma[4], ma[4]);
    const v4 m_b2 = v4_set(mb[2], mb[2], mb[5], mb[5]);
    const v4 m_a2 = v4_set(ma[2], ma[2], ma[5], ma[5]);
    const v4 m_b3 = v4_set(mb[3], mb[3], mb[6], mb[6]);
    const v4 m_a3 = v4_set(ma[3], ma[3], ma[6], ma[6]);
    const v4 minus_zero = v4_dup(-0.0f);
    float* const ms = mi->state;
    v4 p0 = v4_set(ms[0], ms[1], ms[6], ms[7]);
    v4 p1 = v4_set(ms[2], ms[3], ms[8], ms[9]);
    v4 p2 = v4_set(ms[4], ms[5], ms[10], ms[11]);

    for (int32_t i = 0; i < n; ++i) {
        const v4 x = v4_pair_twice(left + i, right + i);
        // Low and high bands.
        const v4 y = section_out(s0, b0, x);
        s0 = section_stage(b1, x, a1, y, s1);
        s1 = section_stage(b2, x, a2, y, s2);
        s2 = section_stage(b3, x, a3, y, s3);
        s3 = section_last(b4, x, a4, y);
        // Middle band; ym = {y L, y R, y L, y R}.
        const v4 ym = section_out(v4_low_twice(p0), m_b0, x);
        const v4 next = v4_shift2(p0, minus_zero);  // {s3, -0}
        p0 = section_stage(m_b1, x, m_a1, ym, p1);
        p1 = section_stage(m_b2, x, m_a2, ym, p2);
        p2 = section_stage(m_b3, x, m_a3, ym, next);
        sink(i, y, ym);
    }

    const v4 ss[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k) {
        ls[2 * k] = v4_lane<0>(ss[k]);
        ls[2 * k + 1] = v4_lane<1>(ss[k]);
        hs[2 * k] = v4_lane<2>(ss[k]);
        hs[2 * k + 1] = v4_lane<3>(ss[k]);
    }
    const v4 pp[3] = {p0, p1, p2};
    for (int k = 0; k < 3; ++k) {
        ms[2 * k] = v4_lane<0>(pp[k]);
        ms[2 * k + 1] = v4_lane<1>(pp[k]);
        ms[2 * k + 6] = v4_lane<2>(pp[k]);
        ms[2 * k + 7] = v4_lane<3>(pp[k]);
    }
}

}  // namespace split
}  // namespace sur

#endif
