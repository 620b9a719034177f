// Four-lane single-precision vectors for the fused kernels: NEON on ARM,
// SSE on x86, four scalar lanes elsewhere.
#ifndef SUR_V4_H
#define SUR_V4_H

#include <stdint.h>
#include <string.h>

#include "base/lanes.h"

#if !SUR_NEON_LANES && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sur {

// Separate multiply and add only (never a fused form); with
// -ffp-contract=off each product is rounded before it is summed, as in the
// two-lane kernels. NEON code uses the Advanced SIMD unit, which flushes
// subnormals on ARMv7 and honours FPCR.FZ on AArch64; x86 uses SSE, which
// honours MXCSR. Elsewhere four scalar lanes in the processor's own mode.

#if SUR_NEON_LANES

typedef float32x4_t v4;
inline v4 v4_load(const float* p) { return vld1q_f32(p); }
inline void v4_store(float* p, v4 v) { vst1q_f32(p, v); }
inline v4 v4_dup(float x) { return vdupq_n_f32(x); }
inline v4 v4_add(v4 a, v4 b) { return vaddq_f32(a, b); }
inline v4 v4_sub(v4 a, v4 b) { return vsubq_f32(a, b); }
inline v4 v4_mul(v4 a, v4 b) { return vmulq_f32(a, b); }
// min(bound, x) and max(bound, x) as VMIN and VMAX take them (either order,
// NaNs included).
inline v4 v4_min_bound(v4 bound, v4 x) { return vminq_f32(x, bound); }
inline v4 v4_max_bound(v4 bound, v4 x) { return vmaxq_f32(x, bound); }
// {prev2, prev3, cur0, cur1}
inline v4 v4_shift2(v4 prev, v4 cur) { return vextq_f32(prev, cur, 2); }
// {a, b, hi0, hi1}
inline v4 v4_join(float a, float b, v4 hi) {
    return vcombine_f32(vset_lane_f32(b, vdup_n_f32(a), 1), vget_low_f32(hi));
}
inline float v4_get(v4 v, int lane) {
    float t[4];
    vst1q_f32(t, v);
    return t[lane];
}
// {prev2, m, m, q}
inline v4 v4_front(float m, float q, v4 prev) {
    return vsetq_lane_f32(vgetq_lane_f32(prev, 2), vsetq_lane_f32(q, vdupq_n_f32(m), 3), 0);
}
// Lanes whose mask bit is set from a, the others from b.
typedef uint32x4_t v4mask;
inline v4 v4_select(v4mask m, v4 a, v4 b) { return vbslq_f32(m, a, b); }
inline v4mask v4_mask(const uint32_t* m) { return vld1q_u32(m); }
// {a, b, c, d}
inline v4 v4_set(float a, float b, float c, float d) {
    float32x4_t v = vdupq_n_f32(a);
    v = vsetq_lane_f32(b, v, 1);
    v = vsetq_lane_f32(c, v, 2);
    return vsetq_lane_f32(d, v, 3);
}
// {*l, *r, *l, *r}
inline v4 v4_pair_twice(const float* l, const float* r) {
    const float32x2_t lr = vld1_lane_f32(r, vld1_dup_f32(l), 1);
    return vcombine_f32(lr, lr);
}
// {v0, v1, v0, v1}
inline v4 v4_low_twice(v4 v) {
    const float32x2_t lo = vget_low_f32(v);
    return vcombine_f32(lo, lo);
}
// Lane k alone, to a register or to memory.
template <int k>
inline float v4_lane(v4 v) {
    return vgetq_lane_f32(v, k);
}
template <int k>
inline void v4_store_lane(float* p, v4 v) {
    vst1q_lane_f32(p, v, k);
}
// Rows r0..r3 become columns.
inline void v4_transpose(v4& r0, v4& r1, v4& r2, v4& r3) {
    const float32x4x2_t t01 = vtrnq_f32(r0, r1);
    const float32x4x2_t t23 = vtrnq_f32(r2, r3);
    r0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
    r1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
    r2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
    r3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
}

#elif defined(__SSE2__)

typedef __m128 v4;
inline v4 v4_load(const float* p) { return _mm_loadu_ps(p); }
inline void v4_store(float* p, v4 v) { _mm_storeu_ps(p, v); }
inline v4 v4_dup(float x) { return _mm_set1_ps(x); }
inline v4 v4_add(v4 a, v4 b) { return _mm_add_ps(a, b); }
inline v4 v4_sub(v4 a, v4 b) { return _mm_sub_ps(a, b); }
inline v4 v4_mul(v4 a, v4 b) { return _mm_mul_ps(a, b); }
// bound < x ? bound : x and bound > x ? bound : x (MINPS and MAXPS with the
// bound as their first operand), NaNs included.
inline v4 v4_min_bound(v4 bound, v4 x) { return _mm_min_ps(bound, x); }
inline v4 v4_max_bound(v4 bound, v4 x) { return _mm_max_ps(bound, x); }
inline v4 v4_shift2(v4 prev, v4 cur) { return _mm_shuffle_ps(prev, cur, _MM_SHUFFLE(1, 0, 3, 2)); }
inline v4 v4_join(float a, float b, v4 hi) {
    return _mm_movelh_ps(_mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b)), hi);
}
inline float v4_get(v4 v, int lane) {
    float t[4];
    _mm_storeu_ps(t, v);
    return t[lane];
}
inline v4 v4_front(float m, float q, v4 prev) {
    const v4 mm = _mm_set1_ps(m);
    const v4 pm = _mm_shuffle_ps(prev, mm, _MM_SHUFFLE(0, 0, 2, 2));  // {p2, p2, m, m}
    const v4 mq = _mm_unpacklo_ps(mm, _mm_set_ss(q));                 // {m, q, m, 0}
    return _mm_shuffle_ps(pm, mq, _MM_SHUFFLE(1, 0, 2, 0));
}
typedef __m128 v4mask;
inline v4 v4_select(v4mask m, v4 a, v4 b) {
    return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
inline v4mask v4_mask(const uint32_t* m) {
    return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)));
}
inline void v4_transpose(v4& r0, v4& r1, v4& r2, v4& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }
inline v4 v4_set(float a, float b, float c, float d) { return v4{a, b, c, d}; }
inline v4 v4_pair_twice(const float* l, const float* r) {
    const float a = *l, b = *r;
    return v4{a, b, a, b};
}
inline v4 v4_low_twice(v4 v) { return __builtin_shufflevector(v, v, 0, 1, 0, 1); }
template <int k>
inline float v4_lane(v4 v) {
    return v[k];
}
template <int k>
inline void v4_store_lane(float* p, v4 v) {
    *p = v[k];
}

#else

struct v4 {
    float l[4];
};
inline v4 v4_load(const float* p) { return v4{{p[0], p[1], p[2], p[3]}}; }
inline void v4_store(float* p, v4 v) { memcpy(p, v.l, sizeof v.l); }
inline v4 v4_dup(float x) { return v4{{x, x, x, x}}; }
inline v4 v4_add(v4 a, v4 b) {
    return v4{{a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3]}};
}
inline v4 v4_sub(v4 a, v4 b) {
    return v4{{a.l[0] - b.l[0], a.l[1] - b.l[1], a.l[2] - b.l[2], a.l[3] - b.l[3]}};
}
inline v4 v4_mul(v4 a, v4 b) {
    return v4{{a.l[0] * b.l[0], a.l[1] * b.l[1], a.l[2] * b.l[2], a.l[3] * b.l[3]}};
}
inline v4 v4_shift2(v4 prev, v4 cur) { return v4{{prev.l[2], prev.l[3], cur.l[0], cur.l[1]}}; }
inline v4 v4_join(float a, float b, v4 hi) { return v4{{a, b, hi.l[0], hi.l[1]}}; }
inline float v4_get(v4 v, int lane) { return v.l[lane]; }
inline v4 v4_front(float m, float q, v4 prev) { return v4{{prev.l[2], m, m, q}}; }
struct v4mask {
    uint32_t m[4];
};
inline v4 v4_select(v4mask m, v4 a, v4 b) {
    v4 r;
    for (int k = 0; k < 4; ++k) r.l[k] = m.m[k] ? a.l[k] : b.l[k];
    return r;
}
inline v4 v4_set(float a, float b, float c, float d) { return v4{{a, b, c, d}}; }
inline v4 v4_pair_twice(const float* l, const float* r) {
    const float a = *l, b = *r;
    return v4{{a, b, a, b}};
}
inline v4 v4_low_twice(v4 v) { return v4{{v.l[0], v.l[1], v.l[0], v.l[1]}}; }
template <int k>
inline float v4_lane(v4 v) {
    return v.l[k];
}
template <int k>
inline void v4_store_lane(float* p, v4 v) {
    *p = v.l[k];
}
inline v4mask v4_mask(const uint32_t* m) { return v4mask{{m[0], m[1], m[2], m[3]}}; }
inline void v4_transpose(v4& r0, v4& r1, v4& r2, v4& r3) {
    v4* r[4] = {&r0, &r1, &r2, &r3};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) {
            const float t = r[i]->l[j];
            r[i]->l[j] = r[j]->l[i];
            r[j]->l[i] = t;
        }
}

#endif

// ---- pair moves and sign flips for skewed passes ----------------------------
//
// {a0, a1, b0, b1}, {a2, a3, b2, b3}; zip: {a0, b0, a1, b1} and {a2, b2, a3,
// b3}; unzip: {a0, a2, b0, b2} and {a1, a3, b1, b3}; the lane k in all four
// lanes; v with the lanes negated (their sign bits flipped, exactly) where m
// holds a sign bit (m holds sign bits or zeros only).
#if SUR_NEON_LANES
inline v4 v4_lows(v4 a, v4 b) { return vcombine_f32(vget_low_f32(a), vget_low_f32(b)); }
inline v4 v4_highs(v4 a, v4 b) { return vcombine_f32(vget_high_f32(a), vget_high_f32(b)); }
inline void v4_zip(v4 a, v4 b, v4& lo, v4& hi) {
    const float32x4x2_t z = vzipq_f32(a, b);
    lo = z.val[0];
    hi = z.val[1];
}
inline void v4_unzip(v4 a, v4 b, v4& even, v4& odd) {
    const float32x4x2_t u = vuzpq_f32(a, b);
    even = u.val[0];
    odd = u.val[1];
}
template <int k>
inline v4 v4_dup_lane(v4 v) {
    return vdupq_lane_f32(k < 2 ? vget_low_f32(v) : vget_high_f32(v), k & 1);
}
inline v4 v4_flip(v4 v, v4mask m) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(v), m));
}
#elif defined(__SSE2__)
inline v4 v4_lows(v4 a, v4 b) { return _mm_movelh_ps(a, b); }
inline v4 v4_highs(v4 a, v4 b) { return _mm_movehl_ps(b, a); }
inline void v4_zip(v4 a, v4 b, v4& lo, v4& hi) {
    lo = _mm_unpacklo_ps(a, b);
    hi = _mm_unpackhi_ps(a, b);
}
inline void v4_unzip(v4 a, v4 b, v4& even, v4& odd) {
    even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}
template <int k>
inline v4 v4_dup_lane(v4 v) {
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}
inline v4 v4_flip(v4 v, v4mask m) { return _mm_xor_ps(v, m); }
#else
inline v4 v4_lows(v4 a, v4 b) { return v4{{a.l[0], a.l[1], b.l[0], b.l[1]}}; }
inline v4 v4_highs(v4 a, v4 b) { return v4{{a.l[2], a.l[3], b.l[2], b.l[3]}}; }
inline void v4_zip(v4 a, v4 b, v4& lo, v4& hi) {
    lo = v4{{a.l[0], b.l[0], a.l[1], b.l[1]}};
    hi = v4{{a.l[2], b.l[2], a.l[3], b.l[3]}};
}
inline void v4_unzip(v4 a, v4 b, v4& even, v4& odd) {
    even = v4{{a.l[0], a.l[2], b.l[0], b.l[2]}};
    odd = v4{{a.l[1], a.l[3], b.l[1], b.l[3]}};
}
template <int k>
inline v4 v4_dup_lane(v4 v) {
    return v4{{v.l[k], v.l[k], v.l[k], v.l[k]}};
}
inline v4 v4_flip(v4 v, v4mask m) {
    for (int k = 0; k < 4; ++k)
        if (m.m[k]) v.l[k] = -v.l[k];
    return v;
}
#endif

// ---- tables streamed through the loop --------------------------------------
//
// v4_load_next loads four floats at p and moves p past them; v4_table_pin
// marks a table pointer as new once `after` is known. On ARMv7 NEON (16
// quad registers) a loop that pins its table once per step (after a result
// of the step before) and takes every vector from it with v4_load_next keeps
// those loads in the loop and in step, one post-incremented vld1 each,
// instead of having them hoisted and spilled (two vldr per reload).
// Elsewhere they are plain loads the compiler may keep in registers. Only
// registers and order are constrained; the barriers emit no instruction.
#if SUR_NEON_LANES && defined(__arm__) && !defined(__aarch64__)
inline void v4_table_pin(const float*& p, const v4& after) {
    __asm__ __volatile__("" : "+r"(p) : "w"(after));
}
inline v4 v4_load_next(const float*& p) {
    const v4 v = vld1q_f32(p);
    p += 4;
    __asm__("" : "+r"(p));
    return v;
}
#else
inline void v4_table_pin(const float*&, const v4&) {}
inline v4 v4_load_next(const float*& p) {
    const v4 v = v4_load(p);
    p += 4;
    return v;
}
#endif
// v4_step_fence: the vectors are in registers here, as the step leaves
// them, so that the compiler does not interleave consecutive steps of a
// recursion (on ARMv7 with clang, whose scheduler would otherwise start a
// step's loads during the step before and spill; GCC does not). No
// instruction.
#if SUR_NEON_LANES && defined(__arm__) && !defined(__aarch64__) && defined(__clang__)
inline void v4_fence_one(v4& v) { __asm__ __volatile__("" : "+w"(v)); }
template <typename... V>
inline void v4_step_fence(V&... v) {
    (v4_fence_one(v), ...);
}
#else
template <typename... V>
inline void v4_step_fence(V&...) {}
#endif

}  // namespace sur

#endif
