// Cubic soft clipper of two planar channels into the 16-bit sample range.
#include "base/float_mode.h"
#include "base/lanes.h"
#include "dynamics/clip_curve.h"
#include "dynamics/dynamics.h"

namespace {

using namespace sur::clip;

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
        const sur::v4 qsi = sur::v4_dup(scale_in);
        const sur::v4 qso = sur::v4_dup(scale_out);
        const sur::v4 qone = sur::v4_dup(1.0f);
        const sur::v4 qminus_one = sur::v4_dup(-1.0f);
        const sur::v4 qthree = sur::v4_dup(3.0f);
        for (; i + 4 <= count; i += 4) {
            if ((i & 15) == 0 && count - i > 32) {
                sur::lanes_prefetch(in + i + 32);
                sur::lanes_prefetch(in2 + i + 32);
                sur::lanes_prefetch(out + i + 32);
                sur::lanes_prefetch(out2 + i + 32);
            }
            // Both channels are loaded before either is stored: out may be in.
            const sur::v4 x1 = sur::v4_load(in + i);
            const sur::v4 x2 = sur::v4_load(in2 + i);
            sur::v4_store(out + i, quad_cubic(x1, qsi, qso, qone, qminus_one, qthree));
            sur::v4_store(out2 + i, quad_cubic(x2, qsi, qso, qone, qminus_one, qthree));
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
