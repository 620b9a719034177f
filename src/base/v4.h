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
// honours MXCSR. Elsewhere four lanes as the compiler computes them (see
// below): in the processor's own mode, or where clang takes the vector unit
// for them, in its mode (on ARMv7 NEON's, as the NEON build).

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
// {*l, *r, *l, *r}: the pair loaded into a d register, then copied to the
// other half (the empty asm statement keeps clang from building the vector
// lane by lane).
inline v4 v4_pair_twice(const float* l, const float* r) {
    float32x2_t lr = vld1_lane_f32(r, vld1_dup_f32(l), 1);
    __asm__("" : "+w"(lr));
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

// Each lane's operation is the scalar one: a separate multiply and add. The
// four-lane kernels run under FlushSubnormals, so on ARMv7 the scalar unit
// flushes as NEON does.
#if defined(__clang__)

// clang: the generic four-float vector, which clang keeps in one vector
// register and computes with the vector unit where the processor has one
// (NEON on ARMv7: a struct of four floats would take four scalar registers,
// and most of the live values of a pass would go to the stack). On ARMv7
// NEON flushes subnormals and gives the default NaN whatever the mode, as
// the NEON build's v4 does. Aligned as
// the target aligns a 16-byte vector (8 bytes on ARMv7, as float32x4_t);
// v4 values live in locals only.
typedef float v4 __attribute__((vector_size(16)));
typedef uint32_t v4mask __attribute__((vector_size(16)));
inline v4 v4_set(float a, float b, float c, float d) { return v4{a, b, c, d}; }
inline v4 v4_load(const float* p) {
    v4 v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline v4 v4_add(v4 a, v4 b) { return a + b; }
inline v4 v4_sub(v4 a, v4 b) { return a - b; }
inline v4 v4_mul(v4 a, v4 b) { return a * b; }
inline float v4_get(v4 v, int lane) { return v[lane]; }
template <int k>
inline float v4_lane(v4 v) {
    return v[k];
}
// Masks are all ones or all zeros in each lane: bit by bit, as VBSL.
inline v4 v4_select(v4mask m, v4 a, v4 b) { return (v4)((m & (v4mask)a) | (~m & (v4mask)b)); }
inline v4mask v4_mask(const uint32_t* m) {
    v4mask v;
    memcpy(&v, m, sizeof v);
    return v;
}
inline v4 v4_shift2(v4 prev, v4 cur) { return __builtin_shufflevector(prev, cur, 2, 3, 4, 5); }
inline v4 v4_low_twice(v4 v) { return __builtin_shufflevector(v, v, 0, 1, 0, 1); }
inline void v4_transpose(v4& r0, v4& r1, v4& r2, v4& r3) {
    const v4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);  // {r0[0], r1[0], r0[1], r1[1]}
    const v4 t1 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const v4 t2 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);  // {r0[2], r1[2], r0[3], r1[3]}
    const v4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

#else

// GCC keeps float vector arithmetic off ARMv7 NEON (which flushes
// subnormals) and takes a generic vector apart lane by lane there; four
// floats it keeps in scalar registers.
struct v4 {
    float l[4];
};
struct v4mask {
    uint32_t m[4];
};
inline v4 v4_set(float a, float b, float c, float d) { return v4{{a, b, c, d}}; }
inline v4 v4_load(const float* p) { return v4{{p[0], p[1], p[2], p[3]}}; }
inline v4 v4_add(v4 a, v4 b) {
    return v4{{a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3]}};
}
inline v4 v4_sub(v4 a, v4 b) {
    return v4{{a.l[0] - b.l[0], a.l[1] - b.l[1], a.l[2] - b.l[2], a.l[3] - b.l[3]}};
}
inline v4 v4_mul(v4 a, v4 b) {
    return v4{{a.l[0] * b.l[0], a.l[1] * b.l[1], a.l[2] * b.l[2], a.l[3] * b.l[3]}};
}
inline float v4_get(v4 v, int lane) { return v.l[lane]; }
template <int k>
inline float v4_lane(v4 v) {
    return v.l[k];
}
inline v4 v4_select(v4mask m, v4 a, v4 b) {
    v4 r;
    for (int k = 0; k < 4; ++k) r.l[k] = m.m[k] ? a.l[k] : b.l[k];
    return r;
}
inline v4mask v4_mask(const uint32_t* m) { return v4mask{{m[0], m[1], m[2], m[3]}}; }
inline v4 v4_shift2(v4 prev, v4 cur) { return v4{{prev.l[2], prev.l[3], cur.l[0], cur.l[1]}}; }
inline v4 v4_low_twice(v4 v) { return v4{{v.l[0], v.l[1], v.l[0], v.l[1]}}; }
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

// Both portable forms: lanes placed by v4_set and read by v4_lane.
inline void v4_store(float* p, v4 v) { memcpy(p, &v, sizeof v); }
inline v4 v4_dup(float x) { return v4_set(x, x, x, x); }
inline v4 v4_join(float a, float b, v4 hi) { return v4_set(a, b, v4_lane<0>(hi), v4_lane<1>(hi)); }
inline v4 v4_front(float m, float q, v4 prev) { return v4_set(v4_lane<2>(prev), m, m, q); }
inline v4 v4_pair_twice(const float* l, const float* r) {
    const float a = *l, b = *r;
    return v4_set(a, b, a, b);
}
template <int k>
inline void v4_store_lane(float* p, v4 v) {
    *p = v4_lane<k>(v);
}

#endif

// ---- pairs of vectors, and half-vector moves -------------------------------
//
// v4_interleave stores {a0, b0, a1, b1, a2, b2, a3, b3}; v4_deinterleave
// loads the same back into a and b. v4_join_pair(p, hi) is {p0, p1, hi0,
// hi1}; v4_store_high stores lanes 2 and 3 to p0, p1.

#if SUR_NEON_LANES

inline void v4_interleave(float* p, v4 a, v4 b) { vst2q_f32(p, (float32x4x2_t{{a, b}})); }
inline void v4_deinterleave(const float* p, v4& a, v4& b) {
    const float32x4x2_t t = vld2q_f32(p);
    a = t.val[0];
    b = t.val[1];
}
inline v4 v4_join_pair(const float* p, v4 hi) { return vcombine_f32(vld1_f32(p), vget_low_f32(hi)); }
#if defined(__aarch64__)
// As one 64-bit lane (one ST1 of the upper lane, where the float pair would
// be moved to a register of its own first), through a type that may alias
// the floats.
typedef uint64_t __attribute__((may_alias, aligned(4))) v4_pair_bits;
inline void v4_store_high(float* p, v4 v) {
    *reinterpret_cast<v4_pair_bits*>(p) = vgetq_lane_u64(vreinterpretq_u64_f32(v), 1);
}
#else
inline void v4_store_high(float* p, v4 v) { vst1_f32(p, vget_high_f32(v)); }
#endif

#elif defined(__SSE2__)

inline void v4_interleave(float* p, v4 a, v4 b) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));
}
inline void v4_deinterleave(const float* p, v4& a, v4& b) {
    const v4 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
    a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
inline v4 v4_join_pair(const float* p, v4 hi) {
    return _mm_movelh_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))), hi);
}
inline void v4_store_high(float* p, v4 v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), v); }

#else

inline void v4_interleave(float* p, v4 a, v4 b) {
    for (int k = 0; k < 4; ++k) {
        p[2 * k] = v4_get(a, k);
        p[2 * k + 1] = v4_get(b, k);
    }
}
inline void v4_deinterleave(const float* p, v4& a, v4& b) {
    a = v4_set(p[0], p[2], p[4], p[6]);
    b = v4_set(p[1], p[3], p[5], p[7]);
}
inline v4 v4_join_pair(const float* p, v4 hi) {
    return v4_set(p[0], p[1], v4_lane<0>(hi), v4_lane<1>(hi));
}
inline void v4_store_high(float* p, v4 v) {
    p[0] = v4_lane<2>(v);
    p[1] = v4_lane<3>(v);
}

#endif

// {prev1, m0, n1, q0}: the input of a four-lane step whose lane 0 takes lane
// 1's output of the step before, with its other inputs in lanes of pairs, so
// that on NEON they never leave the vector registers.
#if SUR_NEON_LANES
inline v4 v4_front_lanes(f32x2 m, f32x2 n, f32x2 q, v4 prev) {
    return vcombine_f32(vext_f32(vget_low_f32(prev), m.v, 1), vext_f32(n.v, q.v, 1));
}
#elif defined(__SSE2__)
inline v4 v4_front_lanes(f32x2 m, f32x2 n, f32x2 q, v4 prev) {
    const v4 pm = _mm_shuffle_ps(prev, _mm_set1_ps(m.v0), _MM_SHUFFLE(0, 0, 1, 1));  // {p1, p1, m0, m0}
    const v4 nq = _mm_unpacklo_ps(_mm_set1_ps(n.v1), _mm_set1_ps(q.v0));           // {n1, q0, n1, q0}
    return _mm_shuffle_ps(pm, nq, _MM_SHUFFLE(1, 0, 2, 0));
}
#else
inline v4 v4_front_lanes(f32x2 m, f32x2 n, f32x2 q, v4 prev) {
    return v4_set(v4_lane<1>(prev), m.v0, n.v1, q.v0);
}
#endif

// r_k = {p[k], p[4 + k], p[8 + k], p[12 + k]}: four rows of 16 floats,
// transposed as they are loaded (VLD4 on NEON).
#if SUR_NEON_LANES
inline void v4_load_transposed(const float* p, v4& r0, v4& r1, v4& r2, v4& r3) {
    const float32x4x4_t t = vld4q_f32(p);
    r0 = t.val[0];
    r1 = t.val[1];
    r2 = t.val[2];
    r3 = t.val[3];
}
#else
// Forced inline: the eight-lane bodies take it too, and a call would leave
// their encoding.
inline __attribute__((always_inline)) void v4_load_transposed(const float* p, v4& r0, v4& r1,
                                                              v4& r2, v4& r3) {
    r0 = v4_load(p);
    r1 = v4_load(p + 4);
    r2 = v4_load(p + 8);
    r3 = v4_load(p + 12);
    v4_transpose(r0, r1, r2, r3);
}
#endif

// ---- halves and pairs of vectors ----
//
// v4_low and v4_high: lanes {0, 1} and {2, 3} as a two-lane pair (on NEON a d
// half of the q register, no instruction). v4_store_pair and v4_load_pair:
// two vectors kept in 8 floats at p (16-byte aligned), in a layout of the
// pair's own that v4_load_pair brings back in one load where the processor
// has one (NEON: stored interleaved, loaded by one deinterleaving VLD2).
#if SUR_NEON_LANES

inline f32x2 v4_low(v4 v) { return f32x2{vget_low_f32(v)}; }
inline f32x2 v4_high(v4 v) { return f32x2{vget_high_f32(v)}; }
#if defined(__aarch64__) || defined(__clang__)
// The plain layout: AArch64 loads two (LDP) or four (LD1) consecutive
// vectors in one instruction; clang on ARMv7 copies the registers of a
// deinterleaving load's pair once more, and loads the two halves apart.
inline void v4_store_pair(float* p, v4 a, v4 b) {
    vst1q_f32(p, a);
    vst1q_f32(p + 4, b);
}
inline void v4_load_pair(const float* p, v4& a, v4& b) {
    a = vld1q_f32(p);
    b = vld1q_f32(p + 4);
}
#else
// GCC's ARMv7 NEON has no load of two consecutive vectors in one
// instruction, but the deinterleaving VLD2 of four d registers is one: the
// pair is stored interleaved.
inline void v4_store_pair(float* p, v4 a, v4 b) { v4_interleave(p, a, b); }
inline void v4_load_pair(const float* p, v4& a, v4& b) { v4_deinterleave(p, a, b); }
#endif

#elif defined(__SSE2__)

inline f32x2 v4_low(v4 v) { return f32x2{v[0], v[1]}; }
inline f32x2 v4_high(v4 v) { return f32x2{v[2], v[3]}; }
inline void v4_store_pair(float* p, v4 a, v4 b) {
    _mm_store_ps(p, a);
    _mm_store_ps(p + 4, b);
}
inline void v4_load_pair(const float* p, v4& a, v4& b) {
    a = _mm_load_ps(p);
    b = _mm_load_ps(p + 4);
}

#else

inline f32x2 v4_low(v4 v) { return f32x2{v4_lane<0>(v), v4_lane<1>(v)}; }
inline f32x2 v4_high(v4 v) { return f32x2{v4_lane<2>(v), v4_lane<3>(v)}; }
inline void v4_store_pair(float* p, v4 a, v4 b) {
    memcpy(p, &a, sizeof a);
    memcpy(p + 4, &b, sizeof b);
}
inline void v4_load_pair(const float* p, v4& a, v4& b) {
    memcpy(&a, p, sizeof a);
    memcpy(&b, p + 4, sizeof b);
}

#endif

// ---- separate multiplies and adds under clang on ARMv7 ----
//
// Clang joins a multiply and the add or subtract that takes its product into
// one VMLA or VMLS on ARMv7 NEON even with -ffp-contract=off (the product is
// rounded, so the bits stay the same, but the accumulator is overwritten: a
// state still needed must be copied first, and the loops gain moves). A
// function marked SUR_V4_SEPARATE keeps every multiply and add apart; what it
// inlines is compiled alike.
#if defined(__clang__) && SUR_NEON_LANES && !defined(__aarch64__)
#define SUR_V4_SEPARATE __attribute__((target("slowfpvmlx")))
#else
#define SUR_V4_SEPARATE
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
inline v4 v4_lows(v4 a, v4 b) {
    return v4_set(v4_lane<0>(a), v4_lane<1>(a), v4_lane<0>(b), v4_lane<1>(b));
}
inline v4 v4_highs(v4 a, v4 b) {
    return v4_set(v4_lane<2>(a), v4_lane<3>(a), v4_lane<2>(b), v4_lane<3>(b));
}
inline void v4_zip(v4 a, v4 b, v4& lo, v4& hi) {
    lo = v4_set(v4_lane<0>(a), v4_lane<0>(b), v4_lane<1>(a), v4_lane<1>(b));
    hi = v4_set(v4_lane<2>(a), v4_lane<2>(b), v4_lane<3>(a), v4_lane<3>(b));
}
inline void v4_unzip(v4 a, v4 b, v4& even, v4& odd) {
    even = v4_set(v4_lane<0>(a), v4_lane<2>(a), v4_lane<0>(b), v4_lane<2>(b));
    odd = v4_set(v4_lane<1>(a), v4_lane<3>(a), v4_lane<1>(b), v4_lane<3>(b));
}
template <int k>
inline v4 v4_dup_lane(v4 v) {
    return v4_dup(v4_lane<k>(v));
}
#if defined(__clang__)
inline v4 v4_flip(v4 v, v4mask m) { return (v4)((v4mask)v ^ m); }
#else
inline v4 v4_flip(v4 v, v4mask m) {
    for (int k = 0; k < 4; ++k)
        if (m.m[k]) v.l[k] = -v.l[k];
    return v;
}
#endif
#endif


// ---- AArch64: even lanes of a pair ------------------------------------------
//
// {a0, b0, a2, b2} (one TRN1): lane 0 and lane 2 of two vectors side by side.
// v4_lows and v4_highs as one ZIP1 or ZIP2 of the 64-bit halves (GCC builds
// vcombine of two halves with a copy and an insert).
#if SUR_NEON_LANES && defined(__aarch64__)
inline v4 v4_trn_even(v4 a, v4 b) { return vtrn1q_f32(a, b); }
inline v4 v4_lows_zip(v4 a, v4 b) {
    return vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}
inline v4 v4_highs_zip(v4 a, v4 b) {
    return vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}
// {v0, v1, v0, v1} (one DUP of the low half); {a0 + a1, a2 + a3, b0 + b1,
// b2 + b3} (one FADDP: each sum the lower lane plus the upper).
inline v4 v4_low_half_twice(v4 v) {
    return vreinterpretq_f32_f64(vdupq_laneq_f64(vreinterpretq_f64_f32(v), 0));
}
inline v4 v4_pair_sums(v4 a, v4 b) { return vpaddq_f32(a, b); }
// {a, b, c, d} from four scalars: lane 0 where a already is, three inserts
// (v4_set's first dup is one more instruction).
inline v4 v4_set_inserts(float a, float b, float c, float d) { return float32x4_t{a, b, c, d}; }
#endif

}  // namespace sur

#endif
