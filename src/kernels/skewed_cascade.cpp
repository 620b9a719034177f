// The two-lane cascade in skewed form; see skewed_cascade.h.
#include "kernels/skewed_cascade.h"

#include <string.h>

#include "base/float_mode.h"

namespace sur {
namespace {

// The cascade from planes to planes.
template <int V>
void run_planes(IirFilter* const* f, int count, const float* xa, const float* xb, float* ya,
                float* yb, int32_t n) {
    // In-place planes work because step t reads sample t before it writes sample t - (count - 1),
    // which is never ahead of the read.
    run_skewed<V>(
        f, count, n,
        [&](int32_t t, float& a, float& b) {
            // Once per 16 floats (64 bytes), and only while sample t + 64 still lies inside the
            // plane.
            if ((t & 15) == 0 && n - t > 64) {
                lanes_prefetch(xa + t + 64);
                lanes_prefetch(xb + t + 64);
            }
            a = xa[t];
            b = xb[t];
        },
        [&](int32_t t, float a, float b) {
            ya[t] = a;
            yb[t] = b;
        });
}

}  // namespace

void cascade_twochan(IirFilter* const* sections, int count, const float* in_a, const float* in_b,
                     float* out_a, float* out_b, int32_t n) {
    if (n < 1) return;
    if (count < 1) {
        if (out_a != in_a) memmove(out_a, in_a, static_cast<size_t>(n) * sizeof(float));
        if (out_b != in_b) memmove(out_b, in_b, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    FlushSubnormals flush;
    const float* xa = in_a;
    const float* xb = in_b;
    // Eight sections run as six, then two. Later passes read the outputs of the one before, in
    // place.
    while (count > 0) {
        const int now = count < kMaxSkewed ? count : kMaxSkewed;
        // The vector count must be exactly now / 2 rounded up, since the result is read from the
        // last vector: three sections need two, with the third in the second vector's lower pair.
        if (now <= 2)
            run_planes<1>(sections, now, xa, xb, out_a, out_b, n);
        else if (now <= 4)
            run_planes<2>(sections, now, xa, xb, out_a, out_b, n);
        else
            run_planes<3>(sections, now, xa, xb, out_a, out_b, n);
        sections += now;
        count -= now;
        xa = out_a;
        xb = out_b;
    }
}

}  // namespace sur
