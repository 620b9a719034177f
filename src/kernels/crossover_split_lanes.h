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

#include <type_traits>

#include "base/float_mode.h"
#include "base/lane_math.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "base/v4_runs.h"
#include "base/v4_table.h"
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

// The sinks' walk down one frame of `planes` planes, `stride` floats apart,
// and back up to the next frame's first plane: on ARMv7 through an empty asm
// statement, so that each store takes the next address from the last (one
// store with a post-increment by a register) instead of a base and an
// address sum per plane; elsewhere the compiler's own addressing (x86 and
// AArch64 index their stores).
struct PlaneStep {
    ptrdiff_t stride, back;
    PlaneStep(int32_t n, int planes)
        : stride(static_cast<ptrdiff_t>(n)), back(1 - (planes - 1) * static_cast<ptrdiff_t>(n)) {}
    inline __attribute__((always_inline)) float* next(float* p) const { return walk(p, stride); }
    // The next frame's first plane, from this frame's first (out) or last
    // (p).
    inline __attribute__((always_inline)) float* next_frame(float* out, float* p) const {
#if defined(__aarch64__) || (!SUR_NEON_LANES && !defined(__SSE2__))
        (void)p;
        return out + 1;
#else
        (void)out;
        return walk(p, back);
#endif
    }

private:
    static inline __attribute__((always_inline)) float* walk(float* p, ptrdiff_t d) {
        p += d;
#if SUR_NEON_LANES && !defined(__aarch64__)
        __asm__("" : "+r"(p));
#endif
        return p;
    }
};

inline bool standard_orders(const IirFilter* low, const IirFilter* mid, const IirFilter* high) {
    return low->order == 4 && mid->order == 6 && high->order == 4;
}

// The split's coefficient vectors as V4TableWalk reads them, row after row:
// {b0, middle b0}, then {bk, ak} for k = 1 .. 4 of the low and high bands,
// the -0 of the middle band's last stage (twice), {bk, ak} for the middle
// band's stages k and k + 3 (k = 1 .. 3).
struct alignas(16) SplitTable {
    float row[10][8];  // row 9: zeros, so that the rows come in twos
};

// A stage with its coefficient pair from row K: (b*x - a*y) + next, and the
// next row read only after it.
template <int K, typename Rows>
SUR_LANE_INLINE v4 split_stage(Rows& c, const v4& x, const v4& y, const v4& next) {
    v4 b, a;
    c.template pair<K>(b, a);
    const v4 s = section_stage(b, x, a, y, next);
    c.after(s);
    return s;
}

// One frame of the split on x from the coefficient rows c: the states
// advance, y and ym as split_single_each hands them to its sink.
template <typename Rows>
SUR_LANE_INLINE void split_frame(Rows& c, const v4& x, v4& s0, v4& s1, v4& s2, v4& s3, v4& p0,
                                 v4& p1, v4& p2, v4& y, v4& ym) {
    v4 b0, m_b0, b, a;
    c.template pair<0>(b0, m_b0);
    // Low and high bands.
    y = section_out(s0, b0, x);
    s0 = split_stage<1>(c, x, y, s1);
    s1 = split_stage<2>(c, x, y, s2);
    s2 = split_stage<3>(c, x, y, s3);
    c.template pair<4>(b, a);
    s3 = section_last(b, x, a, y);
    c.after(s3);
    // Middle band; ym = {y L, y R, y L, y R}, from the output of lanes 0
    // and 1 (lanes 2 and 3 are dropped).
    ym = v4_low_twice(section_out(p0, m_b0, x));
    const v4 next = v4_shift2(p0, c.template one<5>());  // {s3, -0}
    p0 = split_stage<6>(c, x, ym, p1);
    p1 = split_stage<7>(c, x, ym, p2);
    p2 = split_stage<8>(c, x, ym, next);
}

// The coefficient rows split_single_each reads for `Sink`: by default held
// (V4HeldRows) or read on every frame (V4TableWalk) as kV4TableInLoop says;
// a sink that names its own type Rows (constructed on the table, frame()
// at the start of each frame) gets those.
template <typename Sink, typename = void>
struct SinkRows {
    static constexpr bool kOwn = false;
    using type = const V4HeldRows<kV4TableInLoop ? 1 : 9>;
};
template <typename Sink>
struct SinkRows<Sink, std::void_t<typename Sink::Rows>> {
    static constexpr bool kOwn = true;
    using type = typename Sink::Rows;
};

// The single-precision split over n frames, as a sink takes the bands as
// they come. The sink is held by value (its states stay in registers) and
// returned. sink.span(remaining) gives how many of the `remaining` frames
// (>= 1) it takes before it must be asked again (a ring that wraps), then
// sink(y, ym) takes each frame's bands in turn: y = {low L, low R, high L,
// high R}, ym = {mid L, mid R, mid L, mid R}.
template <typename Sink>
SUR_V4_SEPARATE Sink split_single_each(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                       const float* right, int32_t n, Sink sink) {
    FlushSubnormals flush;
    const float *la = lo->a, *lb = lo->b, *ha = hi->a, *hb = hi->b, *ma = mi->a, *mb = mi->b;
    SplitTable t;
    // Low and high: lanes {low L, low R, high L, high R}.
    v4_store_pair(t.row[0], v4_set(lb[0], lb[0], hb[0], hb[0]), v4_dup(mb[0]));
    for (int k = 1; k <= 4; ++k)
        v4_store_pair(t.row[k], v4_set(lb[k], lb[k], hb[k], hb[k]),
                      v4_set(la[k], la[k], ha[k], ha[k]));
    v4_store_pair(t.row[5], v4_dup(-0.0f), v4_dup(-0.0f));
    // Middle: stage k beside stage k + 3.
    for (int k = 1; k <= 3; ++k)
        v4_store_pair(t.row[5 + k], v4_set(mb[k], mb[k], mb[k + 3], mb[k + 3]),
                      v4_set(ma[k], ma[k], ma[k + 3], ma[k + 3]));
    v4_store_pair(t.row[9], v4_dup(0.0f), v4_dup(0.0f));

    float* const ls = lo->state;
    float* const hs = hi->state;
    v4 s0 = v4_set(ls[0], ls[1], hs[0], hs[1]);
    v4 s1 = v4_set(ls[2], ls[3], hs[2], hs[3]);
    v4 s2 = v4_set(ls[4], ls[5], hs[4], hs[5]);
    v4 s3 = v4_set(ls[6], ls[7], hs[6], hs[7]);
    float* const ms = mi->state;
    v4 p0 = v4_set(ms[0], ms[1], ms[6], ms[7]);
    v4 p1 = v4_set(ms[2], ms[3], ms[8], ms[9]);
    v4 p2 = v4_set(ms[4], ms[5], ms[10], ms[11]);

    const float* l = left;
    const float* r = right;
    typename SinkRows<Sink>::type held(t.row[0]);
    for (int32_t todo = n; todo > 0;) {
        const int32_t span = sink.span(todo);
        todo -= span;
        for (int32_t j = 0; j < span; ++j) {
            const v4 x = v4_pair_twice(l, r);
            ++l;
            ++r;
#if SUR_NEON_LANES && defined(__aarch64__)
            // Each input stepped by its own load (GCC would index both
            // from one counter and add an address for the lane load).
            SUR_V4_STEP_NEON(l);
            SUR_V4_STEP_NEON(r);
#endif
            v4 y, ym;
            if constexpr (SinkRows<Sink>::kOwn) {
                held.frame();
                split_frame(held, x, s0, s1, s2, s3, p0, p1, p2, y, ym);
            } else if constexpr (kV4TableInLoop) {
                V4TableWalk c(t.row[0]);
                split_frame(c, x, s0, s1, s2, s3, p0, p1, p2, y, ym);
            } else {
                split_frame(held, x, s0, s1, s2, s3, p0, p1, p2, y, ym);
            }
            sink(y, ym);
        }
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
    return sink;
}

}  // namespace split
}  // namespace sur

#endif
