// Two-lane single-precision arithmetic for the stereo kernels.
//
// NEON builds wrap float32x2_t and use separate multiply and add (never vmla
// or vfma, which are or may become fused). The portable build uses a two-float
// struct with the same operations; with -ffp-contract=off every product is
// rounded before it is summed, so both give the same bits.
//
// NEON single-precision arithmetic flushes subnormal inputs and results to
// zero; FlushSubnormals (base/float_mode.h) reproduces that for the duration
// of a two-lane kernel elsewhere.
#ifndef SUR_LANES_H
#define SUR_LANES_H

#include <stdint.h>

#if (defined(__ARM_NEON) || defined(__ARM_NEON__)) && !defined(SUR_PORTABLE_LANES)
#define SUR_NEON_LANES 1
#include <arm_neon.h>
#else
#define SUR_NEON_LANES 0
#endif

namespace sur {

#if SUR_NEON_LANES

// A wrapper rather than the bare vector type: C++ operators need a class
// operand, and GCC's built-in vector operators would lower float32x2_t
// arithmetic to scalar VFP code on ARMv7 (which does not flush subnormals).
struct f32x2 {
    float32x2_t v;
};

static inline f32x2 lanes_load(const float* p) { return f32x2{vld1_f32(p)}; }
static inline void lanes_store(float* p, f32x2 v) { vst1_f32(p, v.v); }
static inline f32x2 lanes_dup(float g) { return f32x2{vdup_n_f32(g)}; }
static inline f32x2 lanes_pair(float a, float b) {
    return f32x2{vset_lane_f32(b, vdup_n_f32(a), 1)};
}
// Lane 0 from *a, lane 1 from *b.
static inline f32x2 lanes_load2(const float* a, const float* b) {
    return f32x2{vld1_lane_f32(b, vld1_dup_f32(a), 1)};
}
static inline void lanes_store0(float* p, f32x2 v) { vst1_lane_f32(p, v.v, 0); }
static inline void lanes_store1(float* p, f32x2 v) { vst1_lane_f32(p, v.v, 1); }
static inline float lanes_get0(f32x2 v) { return vget_lane_f32(v.v, 0); }
static inline float lanes_get1(f32x2 v) { return vget_lane_f32(v.v, 1); }
static inline f32x2 operator+(f32x2 a, f32x2 b) { return f32x2{vadd_f32(a.v, b.v)}; }
static inline f32x2 operator-(f32x2 a, f32x2 b) { return f32x2{vsub_f32(a.v, b.v)}; }
static inline f32x2 operator*(f32x2 a, f32x2 b) { return f32x2{vmul_f32(a.v, b.v)}; }
static inline f32x2 lanes_min(f32x2 a, f32x2 b) { return f32x2{vmin_f32(a.v, b.v)}; }
static inline f32x2 lanes_max(f32x2 a, f32x2 b) { return f32x2{vmax_f32(a.v, b.v)}; }

#else

struct f32x2 {
    float v0, v1;
};

static inline f32x2 lanes_load(const float* p) { return f32x2{p[0], p[1]}; }
static inline void lanes_store(float* p, f32x2 v) {
    p[0] = v.v0;
    p[1] = v.v1;
}
static inline f32x2 lanes_dup(float g) { return f32x2{g, g}; }
static inline f32x2 lanes_pair(float a, float b) { return f32x2{a, b}; }
// Lane 0 from *a, lane 1 from *b.
static inline f32x2 lanes_load2(const float* a, const float* b) { return f32x2{*a, *b}; }
static inline void lanes_store0(float* p, f32x2 v) { *p = v.v0; }
static inline void lanes_store1(float* p, f32x2 v) { *p = v.v1; }
static inline float lanes_get0(f32x2 v) { return v.v0; }
static inline float lanes_get1(f32x2 v) { return v.v1; }
static inline f32x2 operator+(f32x2 a, f32x2 b) { return f32x2{a.v0 + b.v0, a.v1 + b.v1}; }
static inline f32x2 operator-(f32x2 a, f32x2 b) { return f32x2{a.v0 - b.v0, a.v1 - b.v1}; }
static inline f32x2 operator*(f32x2 a, f32x2 b) { return f32x2{a.v0 * b.v0, a.v1 * b.v1}; }
// NEON vmin/vmax semantics for ordered values; a NaN stays a NaN.
static inline float lane_min(float a, float b) { return b < a ? b : a; }
static inline float lane_max(float a, float b) { return b > a ? b : a; }
static inline f32x2 lanes_min(f32x2 a, f32x2 b) {
    return f32x2{lane_min(a.v0, b.v0), lane_min(a.v1, b.v1)};
}
static inline f32x2 lanes_max(f32x2 a, f32x2 b) {
    return f32x2{lane_max(a.v0, b.v0), lane_max(a.v1, b.v1)};
}

#endif

static inline void lanes_prefetch(const void* p) { __builtin_prefetch(p); }

// ---- lane order --------------------------------------------------------------

// {v1, v0}
#if SUR_NEON_LANES
static inline f32x2 lanes_swap(f32x2 v) { return f32x2{vrev64_f32(v.v)}; }
#else
static inline f32x2 lanes_swap(f32x2 v) { return f32x2{v.v1, v.v0}; }
#endif

}  // namespace sur

#endif
