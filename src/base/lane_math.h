// Add, subtract and multiply under one name for every lane type of the
// library (float, the two-lane f32x2, the four-lane v4, the eight-lane f32x8,
// GCC's double pairs), so that a recurrence is written once as a template
// over its lane type and takes each type's own instructions: NEON or SSE for
// v4 and f32x2, AVX inside the wide bodies for f32x8.
//
// Separate operations only, never a fused form: with -ffp-contract=off each
// product is rounded before it is summed, on every type alike. Arguments by
// reference, so that no vector crosses a function boundary by value; every
// function is forced inline, so none is ever called.
#ifndef SUR_LANE_MATH_H
#define SUR_LANE_MATH_H

#include "base/lanes.h"
#include "base/v4.h"
#include "base/v8.h"

#define SUR_LANE_INLINE inline __attribute__((always_inline))
// A lambda that clang must inline (after its parameter list): clang left a
// fused pass's loop out of line, reaching every value through the closure;
// GCC inlines it where that pays, and forcing it there costs registers.
#if defined(__clang__)
#define SUR_LANE_INLINE_LAMBDA __attribute__((always_inline))
#else
#define SUR_LANE_INLINE_LAMBDA
#endif

namespace sur {

// Scalars, f32x2 and GCC vector types: their own operators.
template <typename T>
SUR_LANE_INLINE T lane_add(T a, T b) {
    return a + b;
}
template <typename T>
SUR_LANE_INLINE T lane_sub(T a, T b) {
    return a - b;
}
template <typename T>
SUR_LANE_INLINE T lane_mul(T a, T b) {
    return a * b;
}

// v4 through its functions (on NEON, GCC's own operators on float32x4_t
// would fall back to scalar VFP code on ARMv7, which does not flush
// subnormals).
SUR_LANE_INLINE v4 lane_add(v4 a, v4 b) { return v4_add(a, b); }
SUR_LANE_INLINE v4 lane_sub(v4 a, v4 b) { return v4_sub(a, b); }
SUR_LANE_INLINE v4 lane_mul(v4 a, v4 b) { return v4_mul(a, b); }

#if SUR_WIDE_LANES
SUR_LANE_INLINE f32x8 lane_add(const f32x8& a, const f32x8& b) { return f32x8{a.v + b.v}; }
SUR_LANE_INLINE f32x8 lane_sub(const f32x8& a, const f32x8& b) { return f32x8{a.v - b.v}; }
SUR_LANE_INLINE f32x8 lane_mul(const f32x8& a, const f32x8& b) { return f32x8{a.v * b.v}; }
#endif

}  // namespace sur

#endif
