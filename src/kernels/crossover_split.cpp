// Three-band crossover split in one pass, states in registers.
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
//
// Double precision (88200 Hz and up): two-lane double vectors {L, R} in the
// processor's default mode, one per stage of each band. On ARMv7 these are
// VFP double operations; nowhere do they change rounding or subnormal
// behaviour.
#include "kernels/crossover_split.h"

#include <stddef.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/float_mode.h"
#include "headphone/band_sum_step.h"
#include "kernels/skewed_cascade.h"
#include "kernels/iir_kernels.h"
#include "base/lanes.h"
#include "base/v4.h"

namespace sur {
namespace {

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

typedef double v2df __attribute__((vector_size(16)));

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
        const f32x4 y = s0 + b0 * x;
        s0 = (b1 * x - a1 * y) + s1;
        s1 = (b2 * x - a2 * y) + s2;
        s2 = (b3 * x - a3 * y) + s3;
        s3 = b4 * x - a4 * y;
        // Middle band; ym = {y L, y R, y L, y R}.
        const f32x4 ym = q_low_twice(p0) + m_b0 * x;
        const f32x4 next = q_high_low(p0, minus_zero);  // {s3, -0}
        p0 = (m_b1 * x - m_a1 * ym) + p1;
        p1 = (m_b2 * x - m_a2 * ym) + p2;
        p2 = (m_b3 * x - m_a3 * ym) + next;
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

void split_single(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                  const float* right, float* out, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    float* const o0 = out;
    float* const o1 = out + stride;
    float* const o2 = out + 2 * stride;
    float* const o3 = out + 3 * stride;
    float* const o4 = out + 4 * stride;
    float* const o5 = out + 5 * stride;
    split_single_each(lo, mi, hi, left, right, n, [&](int32_t i, f32x4 y, f32x4 ym) {
        q_store_lane<0>(o0 + i, y);
        q_store_lane<1>(o1 + i, y);
        q_store_lane<0>(o2 + i, ym);
        q_store_lane<1>(o3 + i, ym);
        q_store_lane<2>(o4 + i, y);
        q_store_lane<3>(o5 + i, y);
    });
}

// One band of order N in double precision: lanes {L, R} of every stage.
template <int N>
struct DoubleBand {
    v2df a[N + 1], b[N + 1], s[N];
    double* state;
    explicit DoubleBand(IirFilter* f) : state(f->state_double) {
        for (int k = 0; k <= N; ++k) {
            a[k] = v2df{f->a_double[k], f->a_double[k]};
            b[k] = v2df{f->b_double[k], f->b_double[k]};
        }
        for (int k = 0; k < N; ++k) s[k] = v2df{state[2 * k], state[2 * k + 1]};
    }
    inline v2df step(v2df x) {
        const v2df y = s[0] + b[0] * x;
#pragma GCC unroll 8
        for (int k = 1; k < N; ++k) s[k - 1] = (b[k] * x - a[k] * y) + s[k];
        s[N - 1] = b[N] * x - a[N] * y;
        return y;
    }
    void save() const {
        for (int k = 0; k < N; ++k) {
            state[2 * k] = s[k][0];
            state[2 * k + 1] = s[k][1];
        }
    }
};

void split_double(IirFilter* lo, IirFilter* mi, IirFilter* hi, const float* left,
                  const float* right, float* out, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    float* const o0 = out;
    float* const o1 = out + stride;
    float* const o2 = out + 2 * stride;
    float* const o3 = out + 3 * stride;
    float* const o4 = out + 4 * stride;
    float* const o5 = out + 5 * stride;
    DoubleBand<4> low(lo);
    DoubleBand<6> mid(mi);
    DoubleBand<4> high(hi);
    for (int32_t i = 0; i < n; ++i) {
        const v2df x = v2df{static_cast<double>(left[i]), static_cast<double>(right[i])};
        const v2df yl = low.step(x);
        const v2df ym = mid.step(x);
        const v2df yh = high.step(x);
        o0[i] = static_cast<float>(yl[0]);
        o1[i] = static_cast<float>(yl[1]);
        o2[i] = static_cast<float>(ym[0]);
        o3[i] = static_cast<float>(ym[1]);
        o4[i] = static_cast<float>(yh[0]);
        o5[i] = static_cast<float>(yh[1]);
    }
    low.save();
    mid.save();
    high.save();
}

#if defined(__x86_64__) && !SUR_NEON_LANES && defined(__GNUC__)
#define SUR_WIDE_SPLIT 1


// The single-precision split eight lanes wide, where the processor has AVX:
// split_single_each's two vectors side by side in one, {low L, low R, high
// L, high R | the middle band's lanes}, stage k of both in vector Sk:
//   S0 = {s0 | s0, s3}, S1 = {s1 | s1, s4}, S2 = {s2 | s2, s5},
//   S3 = {s3 | s3 of the middle band, -0, -0}
// (the middle band's successor of its stage 2). Each lane evaluates the
// expression of split_single_each for its stage. sink(i, y) takes frame i's
// bands, y = {low L, low R, high L, high R | mid L, mid R, ...}; the sink is
// held by value and returned, so that its own states stay in registers.
template <typename Sink>
__attribute__((target("avx"))) Sink split_wide_each(IirFilter* lo, IirFilter* mi, IirFilter* hi,
                                                    const float* left, const float* right,
                                                    int32_t n, Sink sink) {
    const float *la = lo->a, *lb = lo->b, *ha = hi->a, *hb = hi->b, *ma = mi->a, *mb = mi->b;
    // b0 .. b4, then a1 .. a4; the middle band has no stage 4.
    alignas(32) const float k[11][8] = {
        {lb[0], lb[0], hb[0], hb[0], mb[0], mb[0], mb[0], mb[0]},
        {lb[1], lb[1], hb[1], hb[1], mb[1], mb[1], mb[4], mb[4]},
        {lb[2], lb[2], hb[2], hb[2], mb[2], mb[2], mb[5], mb[5]},
        {lb[3], lb[3], hb[3], hb[3], mb[3], mb[3], mb[6], mb[6]},
        {lb[4], lb[4], hb[4], hb[4], 0.0f, 0.0f, 0.0f, 0.0f},
        {la[1], la[1], ha[1], ha[1], ma[1], ma[1], ma[4], ma[4]},
        {la[2], la[2], ha[2], ha[2], ma[2], ma[2], ma[5], ma[5]},
        {la[3], la[3], ha[3], ha[3], ma[3], ma[3], ma[6], ma[6]},
        {la[4], la[4], ha[4], ha[4], 0.0f, 0.0f, 0.0f, 0.0f},
        // b1 and a1 with the middle band's stage 0 in both of its lane pairs
        {lb[1], lb[1], hb[1], hb[1], mb[1], mb[1], mb[1], mb[1]},
        {la[1], la[1], ha[1], ha[1], ma[1], ma[1], ma[1], ma[1]},
    };
    float* const ls = lo->state;
    float* const hs = hi->state;
    float* const ms = mi->state;
    __m256 s0 = _mm256_setr_ps(ls[0], ls[1], hs[0], hs[1], ms[0], ms[1], ms[6], ms[7]);
    __m256 s1 = _mm256_setr_ps(ls[2], ls[3], hs[2], hs[3], ms[2], ms[3], ms[8], ms[9]);
    __m256 s2 = _mm256_setr_ps(ls[4], ls[5], hs[4], hs[5], ms[4], ms[5], ms[10], ms[11]);
    __m256 s3 = _mm256_setr_ps(ls[6], ls[7], hs[6], hs[7], ms[6], ms[7], -0.0f, -0.0f);
    const __m256 minus_zero = _mm256_set1_ps(-0.0f);
    const __m256i low_twice = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 0, 1);
    // s0 with the middle band's stage 0 in both of its lane pairs, formed
    // from the stage's own operands alongside s0: y comes from it without a
    // lane permute on the recursion.
    __m256 s0y = _mm256_permutevar_ps(s0, low_twice);

    // The sink runs one frame behind the recursion: frame i-1's band
    // outputs are ready long before frame i's step, so its operations do not
    // wait in the scheduler behind the recursion's.
    __m256 pending = _mm256_setzero_ps();
    for (int32_t i = 0; i < n; ++i) {
        // Coefficients as operands from memory: with the pointer hidden the
        // compiler cannot hoist them into registers the states need.
        const float(*c)[8] = k;
        __asm__("" : "+r"(c));
        const __m128 lr = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        const __m128 lr2 = _mm_movelh_ps(lr, lr);
        const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(lr2), lr2, 1);
        const __m256 y = _mm256_add_ps(s0y, _mm256_mul_ps(_mm256_load_ps(c[0]), x));
        s0 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[1]), x),
                                         _mm256_mul_ps(_mm256_load_ps(c[5]), y)),
                           s1);
        s0y = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[9]), x),
                                          _mm256_mul_ps(_mm256_load_ps(c[10]), y)),
                            _mm256_permutevar_ps(s1, low_twice));
        s1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[2]), x),
                                         _mm256_mul_ps(_mm256_load_ps(c[6]), y)),
                           s2);
        s2 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[3]), x),
                                         _mm256_mul_ps(_mm256_load_ps(c[7]), y)),
                           s3);
        const __m256 last = _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[4]), x),
                                          _mm256_mul_ps(_mm256_load_ps(c[8]), y));
        // {s3 | the middle band's new s3, -0, -0}
        s3 = _mm256_blend_ps(last, _mm256_shuffle_ps(s0, minus_zero, _MM_SHUFFLE(1, 0, 3, 2)),
                             0xF0);
        if (i > 0) sink(i - 1, pending);
        pending = y;
    }
    if (n > 0) sink(n - 1, pending);

    alignas(32) float t[4][8];
    _mm256_store_ps(t[0], s0);
    _mm256_store_ps(t[1], s1);
    _mm256_store_ps(t[2], s2);
    _mm256_store_ps(t[3], s3);
    for (int j = 0; j < 4; ++j) {
        ls[2 * j] = t[j][0];
        ls[2 * j + 1] = t[j][1];
        hs[2 * j] = t[j][2];
        hs[2 * j + 1] = t[j][3];
    }
    for (int j = 0; j < 3; ++j) {
        ms[2 * j] = t[j][4];
        ms[2 * j + 1] = t[j][5];
        ms[2 * j + 6] = t[j][6];
        ms[2 * j + 7] = t[j][7];
    }
    return sink;
}

// The crossed comb on the middle pair m = {mid L, mid R, ...} as cross_comb
// has it: lane 0 fed back from channel B's output L frames earlier, lane 1
// from A's; u holds A's outputs, v B's. Returns the combed pair.
struct WideComb {
    float* u;
    float* v;
    int32_t L, p;
    __m128 g;
    SUR_AVX_INLINE __m128 operator()(__m128 m) {
        const __m128 fb = _mm_unpacklo_ps(_mm_load_ss(v + p), _mm_load_ss(u + p));
        m = _mm_sub_ps(m, _mm_mul_ps(g, fb));
        _mm_store_ss(u + p, m);
        _mm_store_ss(v + p, _mm_shuffle_ps(m, m, 1));
        if (++p == L) p = 0;
        return m;
    }
};

// crossover_band_sum's sink: the comb on the middle band (when it has a
// length), the band sums and the two-lane low-pass, on two-lane vectors as
// crossover_band_sum has them.
struct BandSumSink {
    float *low_l, *low_r, *mid_l, *mid_r;
    const float (*q)[4];  // the low-pass's b0, b1, b2, a1, a2, in four lanes
    WideComb comb;
    __m128 z0, z1;
    SUR_AVX_INLINE void operator()(int32_t i, __m256 y) {
        const float(*d)[4] = q;
        __asm__("" : "+r"(d));
        // y = {low L, low R, high L, high R | mid L, mid R, ...}.
        const __m128 yb = _mm256_castps256_ps128(y);
        __m128 m = _mm256_extractf128_ps(y, 1);
        if (comb.L > 0) m = comb(m);
        const __m128 h = _mm_add_ps(_mm_movehl_ps(yb, yb), m);
        const __m128 w = _mm_add_ps(yb, h);
        _mm_store_ss(low_l + i, w);
        _mm_store_ss(low_r + i, _mm_shuffle_ps(w, w, 1));
        const __m128 z = _mm_add_ps(z0, _mm_mul_ps(_mm_load_ps(d[0]), h));
        z0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(d[1]), h), _mm_mul_ps(_mm_load_ps(d[3]), z)),
                        z1);
        z1 = _mm_sub_ps(_mm_mul_ps(_mm_load_ps(d[2]), h), _mm_mul_ps(_mm_load_ps(d[4]), z));
        _mm_store_ss(mid_l + i, z);
        _mm_store_ss(mid_r + i, _mm_shuffle_ps(z, z, 1));
    }
};

__attribute__((target("avx"))) void crossover_band_sum_wide(IirFilter* lo, IirFilter* mi,
                                                            IirFilter* hi, DelayLine* crossfeed,
                                                            IirFilter* lowpass, const float* left,
                                                            const float* right, float* out,
                                                            int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    const int32_t L = crossfeed->length;
    alignas(16) const float q[5][4] = {
        {lowpass->b[0], lowpass->b[0], lowpass->b[0], lowpass->b[0]},
        {lowpass->b[1], lowpass->b[1], lowpass->b[1], lowpass->b[1]},
        {lowpass->b[2], lowpass->b[2], lowpass->b[2], lowpass->b[2]},
        {lowpass->a[1], lowpass->a[1], lowpass->a[1], lowpass->a[1]},
        {lowpass->a[2], lowpass->a[2], lowpass->a[2], lowpass->a[2]},
    };
    BandSumSink sink{out,
                     out + stride,
                     out + 2 * stride,
                     out + 3 * stride,
                     q,
                     WideComb{crossfeed->buffer, crossfeed->buffer + (L > 0 ? L : 0), L,
                              crossfeed->position, _mm_set1_ps(crossfeed->gain)},
                     _mm_setr_ps(lowpass->state[0], lowpass->state[1], 0.0f, 0.0f),
                     _mm_setr_ps(lowpass->state[2], lowpass->state[3], 0.0f, 0.0f)};
    sink = split_wide_each(lo, mi, hi, left, right, n, sink);
    if (L > 0) crossfeed->position = sink.comb.p;
    alignas(16) float zs[2][4];
    _mm_store_ps(zs[0], sink.z0);
    _mm_store_ps(zs[1], sink.z1);
    lowpass->state[0] = zs[0][0];
    lowpass->state[1] = zs[0][1];
    lowpass->state[2] = zs[1][0];
    lowpass->state[3] = zs[1][1];
}

// crossover_split_cross's sink: the low and high pairs stored, the middle
// pair through the comb into its planes.
struct SplitCrossSink {
    float *o0, *o1, *o2, *o3, *o4, *o5;
    WideComb comb;
    SUR_AVX_INLINE void operator()(int32_t i, __m256 y) {
        const __m128 yb = _mm256_castps256_ps128(y);
        _mm_store_ss(o0 + i, yb);
        _mm_store_ss(o1 + i, _mm_shuffle_ps(yb, yb, 1));
        _mm_store_ss(o4 + i, _mm_movehl_ps(yb, yb));
        _mm_store_ss(o5 + i, _mm_shuffle_ps(yb, yb, 3));
        const __m128 c = comb(_mm256_extractf128_ps(y, 1));
        _mm_store_ss(o2 + i, c);
        _mm_store_ss(o3 + i, _mm_shuffle_ps(c, c, 1));
    }
};

__attribute__((target("avx"))) void crossover_split_cross_wide(IirFilter* lo, IirFilter* mi,
                                                               IirFilter* hi, DelayLine* crossfeed,
                                                               const float* left,
                                                               const float* right, float* out,
                                                               int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    const int32_t L = crossfeed->length;
    SplitCrossSink sink{out,
                        out + stride,
                        out + 2 * stride,
                        out + 3 * stride,
                        out + 4 * stride,
                        out + 5 * stride,
                        WideComb{crossfeed->buffer, crossfeed->buffer + L, L, crossfeed->position,
                                 _mm_set1_ps(crossfeed->gain)}};
    sink = split_wide_each(lo, mi, hi, left, right, n, sink);
    crossfeed->position = sink.comb.p;
}

#else
#define SUR_WIDE_SPLIT 0
#endif

}  // namespace

void crossover_split(IirFilter* low, IirFilter* mid, IirFilter* high, bool double_precision,
                     const float* left, const float* right, float* out, int32_t n) {
    if (n < 1) return;
    if (!standard_orders(low, mid, high)) {
        // Any other orders: the band kernels one after the other.
        const size_t stride = static_cast<size_t>(n);
        auto band = double_precision ? iir_filter_xttwochan_double : iir_filter_xttwochan;
        band(low, left, out, right, out + stride);
        band(mid, left, out + 2 * stride, right, out + 3 * stride);
        band(high, left, out + 4 * stride, right, out + 5 * stride);
        return;
    }
    if (double_precision)
        split_double(low, mid, high, left, right, out, n);
    else
        split_single(low, mid, high, left, right, out, n);
}

void crossover_split_cross(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                           const float* left, const float* right, float* out, int32_t n,
                           bool wide) {
    const int32_t L = crossfeed->length;
    if (n < 1 || !standard_orders(low, mid, high) || L <= 0) {
        crossover_split(low, mid, high, false, left, right, out, n);
        if (n > 0)
            xt_delay_filter(crossfeed, out + 2 * static_cast<size_t>(n),
                            out + 3 * static_cast<size_t>(n), n);
        return;
    }
#if SUR_WIDE_SPLIT
    if (wide && __builtin_cpu_supports("avx")) {
        FlushSubnormals flush;
        crossover_split_cross_wide(low, mid, high, crossfeed, left, right, out, n);
        return;
    }
#else
    (void)wide;
#endif
    const size_t stride = static_cast<size_t>(n);
    float* const o0 = out;
    float* const o1 = out + stride;
    float* const o2 = out + 2 * stride;
    float* const o3 = out + 3 * stride;
    float* const o4 = out + 4 * stride;
    float* const o5 = out + 5 * stride;
    // The comb as cross_comb: lane 0 fed back from channel B's output L
    // frames earlier, lane 1 from A's; u holds A's outputs, v B's.
    float* const u = crossfeed->buffer;
    float* const v = crossfeed->buffer + L;
    const f32x2 g = lanes_dup(crossfeed->gain);
    int32_t p = crossfeed->position;
    split_single_each(low, mid, high, left, right, n, [&](int32_t i, f32x4 y, f32x4 ym) {
        q_store_lane<0>(o0 + i, y);
        q_store_lane<1>(o1 + i, y);
        q_store_lane<2>(o4 + i, y);
        q_store_lane<3>(o5 + i, y);
        const f32x2 x = lanes_pair(q_lane<0>(ym), q_lane<1>(ym));
        const f32x2 fb = lanes_pair(v[p], u[p]);
        const f32x2 c = x - g * fb;
        const float ca = lanes_get0(c), cb = lanes_get1(c);
        o2[i] = ca;
        o3[i] = cb;
        u[p] = ca;
        v[p] = cb;
        if (++p == L) p = 0;
    });
    crossfeed->position = p;
}

void crossover_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                        IirFilter* lowpass, const float* left, const float* right, float* out,
                        int32_t n, bool wide) {
    const size_t stride = static_cast<size_t>(n);
    if (n < 1 || !standard_orders(low, mid, high)) {
        crossover_split(low, mid, high, false, left, right, out, n);
        band_sum_lowpass(crossfeed, lowpass, out, out + stride, out + 2 * stride, out + 3 * stride,
                         out + 4 * stride, out + 5 * stride, n);
        return;
    }
    const BlockFloatMode mode;
#if SUR_WIDE_SPLIT
    if (wide && __builtin_cpu_supports("avx")) {
        crossover_band_sum_wide(low, mid, high, crossfeed, lowpass, left, right, out, n);
        return;
    }
#else
    (void)wide;
#endif
    float* const low_l = out;
    float* const low_r = out + stride;
    float* const mid_l = out + 2 * stride;
    float* const mid_r = out + 3 * stride;
    // The comb and the low-pass as band_sum_lowpass has them.
    BandSumStep step(crossfeed, lowpass);
    split_single_each(low, mid, high, left, right, n, [&](int32_t i, f32x4 y, f32x4 ym) {
        step.run(i, lanes_pair(q_lane<0>(ym), q_lane<1>(ym)),
                 lanes_pair(q_lane<2>(y), q_lane<3>(y)), lanes_pair(q_lane<0>(y), q_lane<1>(y)),
                 low_l, low_r, mid_l, mid_r);
    });
    step.save(crossfeed, lowpass);
}

}  // namespace sur
