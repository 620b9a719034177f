// Four-lane streams through memory: loads and stores that step their
// pointers, four streams loaded and stored across the lanes (transposed as
// they move), and runs of floats copied or moved down in structure loads.
#ifndef SUR_V4_RUNS_H
#define SUR_V4_RUNS_H

#include <stdint.h>
#include <string.h>

#include "base/v4.h"

namespace sur {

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

// ---- runs copied in whole vectors, the last ones over again ----
//
// v4_copy_whole copies count floats from src to dst where the runs are
// disjoint; v4_move_whole moves them down where dst lies at least sixteen
// floats below src (a delay line's history moving to the front). On AArch64
// NEON a run of sixteen floats or more moves in LD1/ST1 of four registers
// only (sixteen floats each), and where its length is no multiple of sixteen
// its last sixteen floats come over again instead of float by float: those
// stores write floats already copied with the same values, and their load
// reads no float a store has reached (the runs are disjoint or sixteen
// floats apart). A shorter run of four floats or more takes two overlapping
// loads, then two stores. Elsewhere v4_copy and v4_move_down.
#if SUR_NEON_LANES && defined(__aarch64__)
// The sixteen floats at p (one LD1 of four registers), or r stored there; p
// moves past them.
inline float32x4x4_t v4_load16_step(const float*& p) {
    const float32x4x4_t r = vld1q_f32_x4(p);
    p += 16;
    SUR_V4_STEP_NEON(p);
    return r;
}
inline void v4_store16_step(float*& p, const float32x4x4_t& r) {
    vst1q_f32_x4(p, r);
    p += 16;
    SUR_V4_STEP_NEON(p);
}
inline void v4_whole_runs(float* dst, const float* src, int32_t count) {
    if (count >= 16) {
        float* const last_dst = dst + (count - 16);
        const float* const last_src = src + (count - 16);
        // 64 floats per step, all four loads before the stores, then 32
        // and 16.
        for (int32_t steps = count >> 6; steps > 0; --steps) {
            const float32x4x4_t a = v4_load16_step(src), b = v4_load16_step(src);
            const float32x4x4_t c = v4_load16_step(src), d = v4_load16_step(src);
            v4_store16_step(dst, a);
            v4_store16_step(dst, b);
            v4_store16_step(dst, c);
            v4_store16_step(dst, d);
        }
        if (count & 32) {
            const float32x4x4_t a = v4_load16_step(src), b = v4_load16_step(src);
            v4_store16_step(dst, a);
            v4_store16_step(dst, b);
        }
        if (count & 16) v4_store16_step(dst, v4_load16_step(src));
        const int32_t k = count & 15;
        if (k > 0) vst1q_f32_x4(last_dst, vld1q_f32_x4(last_src));
        return;
    }
    if (count >= 8) {
        const float32x4x2_t a = vld1q_f32_x2(src), b = vld1q_f32_x2(src + (count - 8));
        vst1q_f32_x2(dst, a);
        vst1q_f32_x2(dst + (count - 8), b);
        return;
    }
    if (count >= 4) {
        const v4 a = v4_load(src), b = v4_load(src + (count - 4));
        v4_store(dst, a);
        v4_store(dst + (count - 4), b);
        return;
    }
    for (int32_t k = 0; k < count; ++k) dst[k] = src[k];
}
#endif
inline void v4_copy_whole(float* dst, const float* src, int32_t count) {
#if SUR_NEON_LANES && defined(__aarch64__)
    v4_whole_runs(dst, src, count);
#else
    v4_copy(dst, src, count);
#endif
}
inline void v4_move_whole(float* dst, const float* src, int32_t count) {
#if SUR_NEON_LANES && defined(__aarch64__)
    v4_whole_runs(dst, src, count);
#else
    v4_move_down(dst, src, count);
#endif
}

// ---- a run's first vectors, read by index ----
//
// V4Run<K> holds a run of K vectors from v4_run_at<K>(p); v4_run_get(run, k)
// is its vector k, read in the order k = 0, 1, ... as v4_load_run reads
// them (the run is then the plain pointer, which ARMv7 steps). On AArch64 a
// run of four vectors comes in at once, one LD1 of four registers, where the
// compilers give four loads or two pairs, each with its own address.
template <int K>
struct V4RunOf {
    typedef const float* type;
    static type at(const float* p) { return p; }
};
#if SUR_NEON_LANES && defined(__aarch64__)
struct V4Quad {
    float32x4x4_t r;
    explicit V4Quad(const float* p) : r(vld1q_f32_x4(p)) {}
};
template <>
struct V4RunOf<4> {
    typedef V4Quad type;
    static type at(const float* p) { return V4Quad(p); }
};
inline v4 v4_run_get(const V4Quad& run, int k) { return run.r.val[k]; }
#endif
template <int K>
using V4Run = typename V4RunOf<K>::type;
inline v4 v4_run_get(const float*& run, int k) { return v4_load_run(run, k); }
template <int K>
inline V4Run<K> v4_run_at(const float* p) {
    return V4RunOf<K>::at(p);
}

}  // namespace sur

#endif
