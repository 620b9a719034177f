// The soft clipper's cubic curve in two- and four-lane forms, shared by the
// clipper and the fused limiter-and-clipper pass.
#ifndef SUR_CLIP_CURVE_H
#define SUR_CLIP_CURVE_H

#include "base/lanes.h"

#if defined(__SSE2__) && !SUR_NEON_LANES
#include <emmintrin.h>
#endif

namespace sur {
namespace clip {

// y = scale_out * x * (3 - x*x), x = clamp(in * scale_in, -1, 1), on two
// consecutive samples of one channel per vector.
inline f32x2 cubic(f32x2 in, f32x2 scale_in, f32x2 scale_out, f32x2 one, f32x2 minus_one,
                   f32x2 three) {
    f32x2 x = in * scale_in;
    x = lanes_max(lanes_min(x, one), minus_one);
    f32x2 t = x * x;
    t = three - t;
    t = x * t;
    return t * scale_out;
}

// Four consecutive samples of one channel per vector where the target has
// four-lane single-precision vectors: SSE on x86, NEON on ARM. Each lane
// evaluates exactly the two-lane expression (the same operations, in the
// same order, in the same flush-to-zero mode), and the minimum and maximum
// keep the two-lane forms' selection rule, NaNs included: on x86 min(x, 1)
// is 1 < x ? 1 : x (MINPS with 1 as its first operand), max(x, -1) is
// -1 > x ? -1 : x; on NEON VMIN and VMAX in both widths.
#if SUR_NEON_LANES
#define SUR_CLIP_QUADS 1
struct f32x4 {
    float32x4_t v;
};
inline f32x4 quad_load(const float* p) { return f32x4{vld1q_f32(p)}; }
inline void quad_store(float* p, f32x4 v) { vst1q_f32(p, v.v); }
inline f32x4 quad_dup(float g) { return f32x4{vdupq_n_f32(g)}; }
inline f32x4 quad_mul(f32x4 a, f32x4 b) { return f32x4{vmulq_f32(a.v, b.v)}; }
inline f32x4 quad_cubic(f32x4 in, f32x4 scale_in, f32x4 scale_out, f32x4 one, f32x4 minus_one,
                        f32x4 three) {
    float32x4_t x = vmulq_f32(in.v, scale_in.v);
    x = vmaxq_f32(vminq_f32(x, one.v), minus_one.v);
    float32x4_t t = vmulq_f32(x, x);
    t = vsubq_f32(three.v, t);
    t = vmulq_f32(x, t);
    return f32x4{vmulq_f32(t, scale_out.v)};
}
#elif defined(__SSE2__)
#define SUR_CLIP_QUADS 1
struct f32x4 {
    __m128 v;
};
inline f32x4 quad_load(const float* p) { return f32x4{_mm_loadu_ps(p)}; }
inline void quad_store(float* p, f32x4 v) { _mm_storeu_ps(p, v.v); }
inline f32x4 quad_dup(float g) { return f32x4{_mm_set1_ps(g)}; }
inline f32x4 quad_mul(f32x4 a, f32x4 b) { return f32x4{_mm_mul_ps(a.v, b.v)}; }
inline f32x4 quad_cubic(f32x4 in, f32x4 scale_in, f32x4 scale_out, f32x4 one, f32x4 minus_one,
                        f32x4 three) {
    __m128 x = _mm_mul_ps(in.v, scale_in.v);
    x = _mm_max_ps(minus_one.v, _mm_min_ps(one.v, x));
    __m128 t = _mm_mul_ps(x, x);
    t = _mm_sub_ps(three.v, t);
    t = _mm_mul_ps(x, t);
    return f32x4{_mm_mul_ps(t, scale_out.v)};
}
#else
#define SUR_CLIP_QUADS 0
#endif

}  // namespace clip
}  // namespace sur

#endif
