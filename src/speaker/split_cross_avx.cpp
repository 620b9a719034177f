// The speaker's combed crossover split, eight lanes wide.
#include "speaker/split_cross.h"

#if SUR_WIDE_LANES

#include <stddef.h>

#include "base/float_mode.h"
#include "kernels/crossover_split_lanes.h"
#include "kernels/crossover_split_wide.h"

namespace sur {
namespace {

using namespace split;

// crossover_split_cross's sink: the low and high pairs stored, the middle
// pair through the comb into its planes.
struct SplitCrossSink {
    SplitPlanes o;
    WideComb comb;
    // Lanes 0 and 1 of y are the low pair, 2 and 3 the high pair, 4 and 5 the middle pair. A
    // scalar store writes lane 0 alone, so each other lane is first moved there.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void operator()(int32_t i, __m256 y) {
        const __m128 yb = _mm256_castps256_ps128(y);
        _mm_store_ss(o.low_l + i, yb);
        _mm_store_ss(o.low_r + i, _mm_shuffle_ps(yb, yb, 1));
        _mm_store_ss(o.high_l + i, _mm_movehl_ps(yb, yb));
        _mm_store_ss(o.high_r + i, _mm_shuffle_ps(yb, yb, 3));
        // The middle pair is combed before it is stored, so its planes hold the comb's output
        // rather than the plain band.
        const __m128 c = comb(_mm256_extractf128_ps(y, 1));
        _mm_store_ss(o.mid_l + i, c);
        _mm_store_ss(o.mid_r + i, _mm_shuffle_ps(c, c, 1));
    }
};

SUR_WIDE_TARGET void split_cross_wide_pass(IirFilter* lo, IirFilter* mi, IirFilter* hi,
                                           DelayLine* crossfeed, const float* left,
                                           const float* right, float* out, int32_t n) {
    const int32_t L = crossfeed->length;
    // The comb's buffer holds two histories of L floats back to back, the second starting at
    // buffer + L.
    SplitCrossSink sink{split_planes(out, n),
                        WideComb{crossfeed->buffer, crossfeed->buffer + L, L, crossfeed->position,
                                 _mm_set1_ps(crossfeed->gain)}};
    // The sink is passed and returned by value, so the advanced position is in the result.
    sink = split_wide_each(lo, mi, hi, left, right, n, sink);
    crossfeed->position = sink.comb.p;
}

}  // namespace

void crossover_split_cross_wide(IirFilter* low, IirFilter* mid, IirFilter* high,
                                DelayLine* crossfeed, const float* left, const float* right,
                                float* out, int32_t n) {
    // The narrow form tests these same conditions and then runs the split and the comb one after
    // the other, skipping the comb when n < 1.
    if (n < 1 || !standard_orders(low, mid, high) || crossfeed->length <= 0) {
        crossover_split_cross_narrow(low, mid, high, crossfeed, left, right, out, n);
        return;
    }
    FlushSubnormals flush;
    split_cross_wide_pass(low, mid, high, crossfeed, left, right, out, n);
}

}  // namespace sur

#endif
