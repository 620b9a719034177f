// Element-wise mixing kernels of the two engine graphs: mid/side conversion,
// weighted recombination and accumulation of planes, two samples per step in
// the two lanes of one vector.
#include "kernels/mix_kernels.h"

#include <stddef.h>

#include "base/float_mode.h"
#include "base/lanes.h"

namespace {

using sur::f32x2;

// How a step moves samples. TwoSamples: samples i and i+1 in lanes 0 and 1.
// LastSample, for the last sample of an odd count: sample i in both lanes,
// only lane 0 stored. Either way no plane is touched at or beyond index n,
// and the tail runs through the same lane arithmetic as the rest.
struct TwoSamples {
    static f32x2 load(const float* p) { return sur::lanes_load(p); }
    static void store(float* p, f32x2 v) { sur::lanes_store(p, v); }
};
struct LastSample {
    static f32x2 load(const float* p) { return sur::lanes_dup(*p); }
    static void store(float* p, f32x2 v) { sur::lanes_store0(p, v); }
};

// Input planes are prefetched one 64-byte line per 16 samples, 64 samples
// ahead of use, and never beyond the last sample.
constexpr int32_t kPrefetchChunk = 16;
constexpr int32_t kPrefetchAhead = 64;

// Runs step(io, i) for i = 0, 2, 4, ... in a flush-to-zero scope. Each step
// loads every sample it reads before it stores any, so an output may be the
// same plane as an input. Each form of the step has one call site, so the
// compiler folds it into the loop.
template <typename Step, typename... Planes>
inline void for_each_pair(int32_t n, Step step, const Planes*... planes) {
    sur::FlushSubnormals flush;
    int32_t i = 0;
    while (n - i >= 2) {
        if (n - i > kPrefetchAhead) (sur::lanes_prefetch(planes + i + kPrefetchAhead), ...);
        const int32_t pairs_end = n - i >= kPrefetchChunk ? i + kPrefetchChunk : n - ((n - i) & 1);
        for (; i < pairs_end; i += 2) step(TwoSamples{}, i);
    }
    if (i < n) step(LastSample{}, i);
}

// Plane j of a group of planes of n samples each.
inline float* plane(float* group, int j, int32_t n) {
    return group + static_cast<ptrdiff_t>(j) * n;
}
inline const float* plane(const float* group, int j, int32_t n) {
    return group + static_cast<ptrdiff_t>(j) * n;
}

// p = p*g1 + m*g2; q = q*g1 + m*g2
void scale_and_add_common(float* p, float* q, const float* m, float g1, float g2, int32_t n) {
    const f32x2 v1 = sur::lanes_dup(g1), v2 = sur::lanes_dup(g2);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 vp = IO::load(p + i), vq = IO::load(q + i), vm = IO::load(m + i);
            const f32x2 common = vm * v2;
            IO::store(p + i, vp * v1 + common);
            IO::store(q + i, vq * v1 + common);
        },
        p, q, m);
}

}  // namespace

SUR_API void headp_mul_neon(const float* in_a, float* out_a, const float* in_b, float* out_b,
                            float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 a = IO::load(in_a + i), b = IO::load(in_b + i);
            IO::store(out_a + i, a * vg);
            IO::store(out_b + i, b * vg);
        },
        in_a, in_b);
}

SUR_API void headp_add_neon(const float* in_a, float* sum, const float* in_b, float* diff,
                            int32_t n) {
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 a = IO::load(in_a + i), b = IO::load(in_b + i);
            IO::store(sum + i, a + b);
            IO::store(diff + i, a - b);
        },
        in_a, in_b);
}

// Both products first, then their sum and difference.
SUR_API void headp_mul_add_neon(const float* in_a, float* sum, const float* in_b, float* diff,
                                float ga, float gb, int32_t n) {
    const f32x2 va = sur::lanes_dup(ga), vb = sur::lanes_dup(gb);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 pa = IO::load(in_a + i) * va, qb = IO::load(in_b + i) * vb;
            IO::store(sum + i, pa + qb);
            IO::store(diff + i, pa - qb);
        },
        in_a, in_b);
}

// The accumulators are updated first; p and q receive the new values.
SUR_API void headp_add3_neon(float* p, float* q, const float* in_a, const float* in_b, float* acc_a,
                             float* acc_b, int32_t n) {
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 vp = IO::load(p + i), vq = IO::load(q + i);
            const f32x2 xa = IO::load(in_a + i), xb = IO::load(in_b + i);
            const f32x2 na = IO::load(acc_a + i) + xa, nb = IO::load(acc_b + i) + xb;
            IO::store(acc_a + i, na);
            IO::store(acc_b + i, nb);
            IO::store(p + i, vp + na);
            IO::store(q + i, vq + nb);
        },
        p, q, in_a, in_b, acc_a, acc_b);
}

SUR_API void headp_mul_add2_neon(const float* in_a, float* acc_a, const float* in_b, float* acc_b,
                                 float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 xa = IO::load(in_a + i), xb = IO::load(in_b + i);
            const f32x2 va = IO::load(acc_a + i), vb = IO::load(acc_b + i);
            IO::store(acc_a + i, va + xa * vg);
            IO::store(acc_b + i, vb + xb * vg);
        },
        in_a, in_b, acc_a, acc_b);
}

SUR_API void headp_mul_add3_neon(float* p, float* q, const float* m, float g1, float g2,
                                 int32_t n) {
    scale_and_add_common(p, q, m, g1, g2, n);
}

// Group G of four planes. t0 and t1 are differences of rounded products;
// G0*g1 + t*g2 is summed before it is added to p (q); G2, G3 become t0, t1.
SUR_API void headp_mul_add4_neon(float* p, float* q, float* g, float g1, float g2, float g3,
                                 float g4, int32_t n) {
    const f32x2 v1 = sur::lanes_dup(g1), v2 = sur::lanes_dup(g2);
    const f32x2 v3 = sur::lanes_dup(g3), v4 = sur::lanes_dup(g4);
    const float* const g0 = plane(g, 0, n);
    const float* const gg1 = plane(g, 1, n);
    float* const g2p = plane(g, 2, n);
    float* const g3p = plane(g, 3, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 vp = IO::load(p + i), vq = IO::load(q + i);
            const f32x2 x0 = IO::load(g0 + i), x1 = IO::load(gg1 + i);
            const f32x2 x2 = IO::load(g2p + i), x3 = IO::load(g3p + i);
            const f32x2 t0 = x0 * v3 - x2 * v4;
            const f32x2 t1 = x1 * v3 - x3 * v4;
            IO::store(p + i, vp + (x0 * v1 + t0 * v2));
            IO::store(q + i, vq + (x1 * v1 + t1 * v2));
            IO::store(g2p + i, t0);
            IO::store(g3p + i, t1);
        },
        p, q, g0, gg1, g2p, g3p);
}

// Groups X, Y of two planes: sum and difference first, then the gain.
SUR_API void spk_add_mul_neon(const float* x, float* y, float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    const float* const x0 = plane(x, 0, n);
    const float* const x1 = plane(x, 1, n);
    float* const y0 = plane(y, 0, n);
    float* const y1 = plane(y, 1, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 a = IO::load(x0 + i), b = IO::load(x1 + i);
            IO::store(y0 + i, (a + b) * vg);
            IO::store(y1 + i, (a - b) * vg);
        },
        x0, x1);
}

// Group Y of two planes: out = (Y0 + Y1)*g.
SUR_API void spk_add_mul2_neon(float* out, const float* y, float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    const float* const y0 = plane(y, 0, n);
    const float* const y1 = plane(y, 1, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 a = IO::load(y0 + i), b = IO::load(y1 + i);
            IO::store(out + i, (a + b) * vg);
        },
        y0, y1);
}

// X of two planes, Y of six: s = Y4 + Y2, d = Y4 - Y2, w = Y5*g formed first;
// X0 = s + w, X1 = d - w, Y0 = s, Y1 = d. Y3 is never touched.
SUR_API void spk_mul_add1_neon(float* x, float* y, float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    float* const x0 = plane(x, 0, n);
    float* const x1 = plane(x, 1, n);
    float* const y0 = plane(y, 0, n);
    float* const y1 = plane(y, 1, n);
    const float* const y2 = plane(y, 2, n);
    const float* const y4 = plane(y, 4, n);
    const float* const y5 = plane(y, 5, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 v2 = IO::load(y2 + i), v4 = IO::load(y4 + i), v5 = IO::load(y5 + i);
            const f32x2 s = v4 + v2, d = v4 - v2, w = v5 * vg;
            IO::store(x0 + i, s + w);
            IO::store(x1 + i, d - w);
            IO::store(y0 + i, s);
            IO::store(y1 + i, d);
        },
        y2, y4, y5);
}

// Groups X, Y of two planes: X0 += Y0; X1 += Y1.
SUR_API void spk_add_neon(float* x, const float* y, int32_t n) {
    float* const x0 = plane(x, 0, n);
    float* const x1 = plane(x, 1, n);
    const float* const y0 = plane(y, 0, n);
    const float* const y1 = plane(y, 1, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 a0 = IO::load(x0 + i), a1 = IO::load(x1 + i);
            const f32x2 b0 = IO::load(y0 + i), b1 = IO::load(y1 + i);
            IO::store(x0 + i, a0 + b0);
            IO::store(x1 + i, a1 + b1);
        },
        x0, x1, y0, y1);
}

// Group X of six planes: X2 -= X4 and X3 -= X5 first; X0 and X1 then gain
// the new X2, X3 times g.
SUR_API void spk_add_mul3_neon(float* x, float g, int32_t n) {
    const f32x2 vg = sur::lanes_dup(g);
    float* const x0 = plane(x, 0, n);
    float* const x1 = plane(x, 1, n);
    float* const x2 = plane(x, 2, n);
    float* const x3 = plane(x, 3, n);
    const float* const x4 = plane(x, 4, n);
    const float* const x5 = plane(x, 5, n);
    for_each_pair(
        n,
        [&](auto io, int32_t i) {
            typedef decltype(io) IO;
            const f32x2 v0 = IO::load(x0 + i), v1 = IO::load(x1 + i);
            const f32x2 n2 = IO::load(x2 + i) - IO::load(x4 + i);
            const f32x2 n3 = IO::load(x3 + i) - IO::load(x5 + i);
            IO::store(x2 + i, n2);
            IO::store(x3 + i, n3);
            IO::store(x0 + i, v0 + n2 * vg);
            IO::store(x1 + i, v1 + n3 * vg);
        },
        x0, x1, x2, x3, x4, x5);
}

SUR_API void spk_mul_add2_neon(float* p, float* q, const float* m, float g1, float g2, int32_t n) {
    scale_and_add_common(p, q, m, g1, g2, n);
}
