// The soft clipper's cubic curve in two- and four-lane forms, shared by the
// clipper and the fused limiter-and-clipper pass.
#ifndef SUR_CLIP_CURVE_H
#define SUR_CLIP_CURVE_H

#include "base/lanes.h"
#include "base/v4.h"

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

// Four consecutive samples of one channel per vector (base/v4.h) where the
// target has four-lane single-precision vectors: SSE on x86, NEON on ARM
// (elsewhere the two-lane form does all). Each lane
// evaluates exactly the two-lane expression (the same operations, in the
// same order, in the same flush-to-zero mode), and the minimum and maximum
// keep the two-lane forms' selection rule, NaNs included: on x86 min(x, 1)
// is 1 < x ? 1 : x (MINPS with 1 as its first operand), max(x, -1) is
// -1 > x ? -1 : x; on NEON VMIN and VMAX in both widths.
#if SUR_NEON_LANES || defined(__SSE2__)
#define SUR_CLIP_QUADS 1
inline v4 quad_cubic(v4 in, v4 scale_in, v4 scale_out, v4 one, v4 minus_one, v4 three) {
    v4 x = v4_mul(in, scale_in);
    x = v4_max_bound(minus_one, v4_min_bound(one, x));
    v4 t = v4_mul(x, x);
    t = v4_sub(three, t);
    t = v4_mul(x, t);
    return v4_mul(t, scale_out);
}
#else
#define SUR_CLIP_QUADS 0
#endif

}  // namespace clip
}  // namespace sur

#endif
