// The speaker's combed crossover split; see split_cross.h.
#include "speaker/split_cross.h"

#include <stddef.h>

#include "base/lanes.h"
#include "delay/cross_comb_step.h"
#include "kernels/crossover_split.h"
#include "kernels/crossover_split_lanes.h"
#include "kernels/iir_kernels.h"

namespace sur {
namespace {

// The combed split's sink: the six planes of `out`, `stride` floats apart,
// written as the bands come, the middle pair combed on its way (feedback
// from the middle planes once the comb's length is in), in spans that end
// where the feedback changes source.
struct CombedPlanes {
    float* out;  // plane 0 at the next frame
    split::PlaneStep plane;
    CrossCombOnPlanes comb;
    int32_t done;  // frames combed
#if defined(__aarch64__)
    float* planes[6];  // each plane at the next frame
#endif
    inline int32_t span(int32_t remaining) {
        const int32_t k = comb.span(remaining, done);
        done += k;
        return k;
    }
    inline void operator()(v4 y, v4 ym) {
        const f32x2 c = comb.run(v4_low(ym));
#if defined(__aarch64__)
        // Six pointers, one a plane, each stepped by its store (AArch64
        // stores a lane only to a bare address, post-incremented at no
        // cost): no address sums per frame.
        v4_store_lane<0>(planes[0], y);
        v4_store_lane<1>(planes[1], y);
        lanes_store0(planes[2], c);
        lanes_store1(planes[3], c);
        v4_store_lane<2>(planes[4], y);
        v4_store_lane<3>(planes[5], y);
        // Opaque steps, so that no compiler folds the six (and the comb's
        // two feedback pointers) back into one index added to the bases.
        for (float*& q : planes) {
            ++q;
            __asm__("" : "+r"(q));
        }
        __asm__("" : "+r"(comb.fa), "+r"(comb.fb));
        (void)out;
        return;
#endif
        float* p = out;
        v4_store_lane<0>(p, y);
        v4_store_lane<1>(p = plane.next(p), y);
        lanes_store0(p = plane.next(p), c);
        lanes_store1(p = plane.next(p), c);
        v4_store_lane<2>(p = plane.next(p), y);
        v4_store_lane<3>(p = plane.next(p), y);
        out = plane.next_frame(out, p);
    }
};

}  // namespace

void crossover_split_cross_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                                  DelayLine* crossfeed, const float* left, const float* right,
                                  float* out, int32_t n) {
    using namespace split;
    const int32_t L = crossfeed->length;
    if (n < 1 || !standard_orders(low, mid, high) || L <= 0) {
        // Any orders, an empty comb or an empty block: the split and the comb
        // one after the other.
        crossover_split(low, mid, high, false, left, right, out, n);
        if (n > 0)
            xt_delay_filter(crossfeed, out + 2 * static_cast<size_t>(n),
                            out + 3 * static_cast<size_t>(n), n);
        return;
    }
    const size_t stride = static_cast<size_t>(n);
    // clang-format off
    const CombedPlanes sink{out, split::PlaneStep(n, 6),
                            CrossCombOnPlanes(crossfeed, out + 2 * stride, out + 3 * stride), 0,
#if defined(__aarch64__)
                            {out, out + stride, out + 2 * stride, out + 3 * stride,
                             out + 4 * stride, out + 5 * stride}
#endif
    };
    // clang-format on
    split_single_each(low, mid, high, left, right, n, sink).comb.save(crossfeed, n);
}

void crossover_split_cross(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                           const float* left, const float* right, float* out, int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        crossover_split_cross_wide(low, mid, high, crossfeed, left, right, out, n);
        return;
    }
#endif
    crossover_split_cross_narrow(low, mid, high, crossfeed, left, right, out, n);
}

}  // namespace sur
