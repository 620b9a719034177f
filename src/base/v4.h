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

// ---- stepped access and moving runs of floats ----
//
// On ARMv7 NEON a VLD1/VST1 can step its own address register ([rN]!) but
// takes no offset, and GCC, left alone, gives every access of an unrolled
// loop an address register computed from the base. After each step,
// SUR_V4_STEP(p) (an empty asm on the pointer, no code) makes p's new value
// opaque, so the next access uses the stepped register. Elsewhere it does
// nothing: the offsets are free in the addressing modes.
#if SUR_NEON_LANES && defined(__arm__)
#define SUR_V4_STEP(p) __asm__("" : "+r"(p))
#else
#define SUR_V4_STEP(p) static_cast<void>(0)
#endif
// The same on every NEON target, for the accesses that take no offset on
// AArch64 either (the structure loads and stores).
#if SUR_NEON_LANES
#define SUR_V4_STEP_NEON(p) __asm__("" : "+r"(p))
#endif

// Vector k (the four floats from p + 4k) of a run read in the order k = 0,
// 1, 2, ...: on ARMv7 NEON p steps past each vector (one VLD1 [rN]!, so the
// calls must come in that order), elsewhere p stays and the offset goes into
// the addressing mode.
inline v4 v4_load_run(const float*& p, int k) {
#if SUR_NEON_LANES && defined(__arm__)
    static_cast<void>(k);
    const v4 v = v4_load(p);
    p += 4;
    SUR_V4_STEP(p);
    return v;
#else
    return v4_load(p + 4 * k);
#endif
}

// The four floats at p, or v stored there; p moves past them (on ARMv7 NEON
// one VLD1/VST1 [rN]!).
inline v4 v4_load_step(const float*& p) {
    const v4 v = v4_load(p);
    p += 4;
    SUR_V4_STEP(p);
    return v;
}
inline void v4_store_step(float*& p, v4 v) {
    v4_store(p, v);
    p += 4;
    SUR_V4_STEP(p);
}

// Four runs read and written across the lanes: lane j of r.val[k] is float
// k of run j (the transpose of the runs' next four floats each).
// v4_load_across loads the four floats at each p[j] into lane j of
// r.val[0 .. 3] and steps p[j] past them; v4_store_across stores the lanes
// back the same way. NEON: one single-lane VLD4/VST4 (LD4/ST4) per run, which
// transposes as it moves, each pointer stepped by its instruction; r's
// previous contents only fill the lanes until all four are loaded, so a
// loop may keep r for its loads alone. Elsewhere four loads or stores and a
// transpose.
#if SUR_NEON_LANES
typedef float32x4x4_t v4x4;
template <int j>
inline void v4_load_lane_across(v4x4& r, const float*& p) {
    r = vld4q_lane_f32(p, r, j);
    p += 4;
    SUR_V4_STEP_NEON(p);
}
template <int j>
inline void v4_store_lane_across(float*& p, const v4x4& r) {
    vst4q_lane_f32(p, r, j);
    p += 4;
    SUR_V4_STEP_NEON(p);
}
inline void v4_load_across(v4x4& r, const float* (&p)[4]) {
    v4_load_lane_across<0>(r, p[0]);
    v4_load_lane_across<1>(r, p[1]);
    v4_load_lane_across<2>(r, p[2]);
    v4_load_lane_across<3>(r, p[3]);
}
inline void v4_store_across(float* (&p)[4], const v4x4& r) {
    v4_store_lane_across<0>(p[0], r);
    v4_store_lane_across<1>(p[1], r);
    v4_store_lane_across<2>(p[2], r);
    v4_store_lane_across<3>(p[3], r);
}
#else
struct v4x4 {
    v4 val[4];
};
inline void v4_load_across(v4x4& r, const float* (&p)[4]) {
    for (int j = 0; j < 4; ++j) r.val[j] = v4_load_step(p[j]);
    v4_transpose(r.val[0], r.val[1], r.val[2], r.val[3]);
}
inline void v4_store_across(float* (&p)[4], const v4x4& r) {
    v4x4 t = r;
    v4_transpose(t.val[0], t.val[1], t.val[2], t.val[3]);
    for (int j = 0; j < 4; ++j) v4_store_step(p[j], t.val[j]);
}
#endif

// Copies count floats from src to dst, front to back, each step loading all
// its values before it stores any and never reading what an earlier step
// stored: exact for disjoint runs and for dst below src (the delay lines'
// history moves). ARMv7 NEON takes 32 floats per step in four two-register
// structure loads and four stores (VLD2/VST2 of four d registers: the store
// re-interleaves what the load split, eight floats per instruction); the C
// library moves two floats per VLDR/VSTR pair there. Everywhere else the C
// library's memmove, which moves as much per instruction or more.
inline void v4_move_down(float* dst, const float* src, int32_t count) {
#if SUR_NEON_LANES && defined(__arm__)
    int32_t k = count;
    for (; k >= 32; k -= 32) {
        float32x4x2_t r[4];
        for (int j = 0; j < 4; ++j) {
            r[j] = vld2q_f32(src);
            src += 8;
            SUR_V4_STEP(src);
        }
        for (int j = 0; j < 4; ++j) {
            vst2q_f32(dst, r[j]);
            dst += 8;
            SUR_V4_STEP(dst);
        }
    }
    for (; k >= 4; k -= 4) v4_store_step(dst, v4_load_step(src));
    for (; k > 0; --k) *dst++ = *src++;
#elif SUR_NEON_LANES && defined(__aarch64__)
    // 32 floats per step in two LD1/ST1 of four registers each, the pointers
    // stepped by the instructions; the C
    // library takes about twice the instructions with its LDP/STP pairs and
    // call.
    int32_t k = count;
    for (; k >= 32; k -= 32) {
        const float32x4x4_t a = vld1q_f32_x4(src);
        src += 16;
        SUR_V4_STEP_NEON(src);
        const float32x4x4_t b = vld1q_f32_x4(src);
        src += 16;
        SUR_V4_STEP_NEON(src);
        vst1q_f32_x4(dst, a);
        dst += 16;
        SUR_V4_STEP_NEON(dst);
        vst1q_f32_x4(dst, b);
        dst += 16;
        SUR_V4_STEP_NEON(dst);
    }
    for (; k >= 4; k -= 4) v4_store_step(dst, v4_load_step(src));
    for (; k > 0; --k) *dst++ = *src++;
#else
    if (count > 0) memmove(dst, src, static_cast<size_t>(count) * sizeof(float));
#endif
}

// v4_move_down for runs known to be disjoint (memcpy where the C library's
// moves are taken).
inline void v4_copy(float* dst, const float* src, int32_t count) {
#if SUR_NEON_LANES
    v4_move_down(dst, src, count);
#else
    if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
#endif
}

}  // namespace sur

#endif
