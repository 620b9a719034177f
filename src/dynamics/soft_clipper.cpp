// Cubic soft clipper of two planar channels into the 16-bit sample range.
#include "dynamics/dynamics.h"
#include "kernels/lanes.h"

#if defined(__SSE2__) && !SUR_NEON_LANES
#include <emmintrin.h>
#endif

namespace {

// y = scale_out * x * (3 - x*x), x = clamp(in * scale_in, -1, 1), on two
// consecutive samples of one channel per vector.
inline sur::f32x2 cubic(sur::f32x2 in, sur::f32x2 scale_in, sur::f32x2 scale_out, sur::f32x2 one,
                        sur::f32x2 minus_one, sur::f32x2 three) {
    sur::f32x2 x = in * scale_in;
    x = sur::lanes_max(sur::lanes_min(x, one), minus_one);
    sur::f32x2 t = x * x;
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

// Channel 1 is in[0, count), channel 2 in[count, 2*count); both advance
// together, four samples per step where four lanes exist, then two; an odd
// last sample of each channel goes through lane 0 alone, so nothing beyond
// count is read or written.
void soft_clip(float* out, const float* in, float scale_in, float scale_out, int32_t count) {
    if (count <= 0) return;
    sur::FlushSubnormals flush;
    const sur::f32x2 si = sur::lanes_dup(scale_in);
    const sur::f32x2 so = sur::lanes_dup(scale_out);
    const sur::f32x2 one = sur::lanes_dup(1.0f);
    const sur::f32x2 minus_one = sur::lanes_dup(-1.0f);
    const sur::f32x2 three = sur::lanes_dup(3.0f);
    const float* in2 = in + count;
    float* out2 = out + count;
    int32_t i = 0;
#if SUR_CLIP_QUADS
    {
        const f32x4 qsi = quad_dup(scale_in);
        const f32x4 qso = quad_dup(scale_out);
        const f32x4 qone = quad_dup(1.0f);
        const f32x4 qminus_one = quad_dup(-1.0f);
        const f32x4 qthree = quad_dup(3.0f);
        for (; i + 4 <= count; i += 4) {
            if ((i & 15) == 0 && count - i > 32) {
                sur::lanes_prefetch(in + i + 32);
                sur::lanes_prefetch(in2 + i + 32);
                sur::lanes_prefetch(out + i + 32);
                sur::lanes_prefetch(out2 + i + 32);
            }
            // Both channels are loaded before either is stored: out may be in.
            const f32x4 x1 = quad_load(in + i);
            const f32x4 x2 = quad_load(in2 + i);
            quad_store(out + i, quad_cubic(x1, qsi, qso, qone, qminus_one, qthree));
            quad_store(out2 + i, quad_cubic(x2, qsi, qso, qone, qminus_one, qthree));
        }
    }
#endif
    const int32_t pairs = count & ~1;
    for (; i < pairs; i += 2) {
        if ((i & 15) == 0 && count - i > 32) {
            sur::lanes_prefetch(in + i + 32);
            sur::lanes_prefetch(in2 + i + 32);
            sur::lanes_prefetch(out + i + 32);
            sur::lanes_prefetch(out2 + i + 32);
        }
        // Both channels are loaded before either is stored: out may be in.
        const sur::f32x2 x1 = sur::lanes_load(in + i);
        const sur::f32x2 x2 = sur::lanes_load(in2 + i);
        sur::lanes_store(out + i, cubic(x1, si, so, one, minus_one, three));
        sur::lanes_store(out2 + i, cubic(x2, si, so, one, minus_one, three));
    }
    if (count & 1) {
        const int32_t last = count - 1;
        const float y1 =
            sur::lanes_get0(cubic(sur::lanes_dup(in[last]), si, so, one, minus_one, three));
        const float y2 =
            sur::lanes_get0(cubic(sur::lanes_dup(in2[last]), si, so, one, minus_one, three));
        out[last] = y1;
        out2[last] = y2;
    }
}

}  // namespace

extern "C" {

SUR_API void MP_enhance(float* out, const float* in, float scale_in, float scale_out,
                        int32_t count) {
    soft_clip(out, in, scale_in, scale_out, count);
}
SUR_API void spk_MP_enhance(float* out, const float* in, float scale_in, float scale_out,
                            int32_t count) {
    soft_clip(out, in, scale_in, scale_out, count);
}
}
