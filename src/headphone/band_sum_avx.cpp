// The crossover split feeding the band sum, eight lanes wide.
#include "headphone/band_sum.h"

#if SUR_WIDE_LANES

#include <stddef.h>

#include "base/float_mode.h"
#include "kernels/crossover_split_lanes.h"
#include "kernels/crossover_split_wide.h"
#include "kernels/section_step.h"

namespace sur {
namespace {

using namespace split;

// crossover_band_sum's sink: the comb on the middle band (when it has a
// length), the band sums and the two-lane low-pass, on two-lane vectors as
// crossover_band_sum has them.
struct BandSumSink {
    float *low_l, *low_r, *mid_l, *mid_r;
    const float (*q)[4];  // the low-pass's b0, b1, b2, a1, a2, in four lanes
    WideComb comb;
    __m128 z0, z1;
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void operator()(int32_t i, __m256 y) {
        const float(*d)[4] = q;
        __asm__("" : "+r"(d));
        // y = {low L, low R, high L, high R | mid L, mid R, ...}.
        const __m128 yb = _mm256_castps256_ps128(y);
        __m128 m = _mm256_extractf128_ps(y, 1);
        if (comb.L > 0) m = comb(m);
        const __m128 h = _mm_add_ps(_mm_movehl_ps(yb, yb), m);
        const __m128 w = _mm_add_ps(yb, h);
        _mm_store_ss(low_l + i, w);
        _mm_store_ss(low_r + i, _mm_shuffle_ps(w, w, 1));
        const v4 z = section_step(h, _mm_load_ps(d[0]), _mm_load_ps(d[1]), _mm_load_ps(d[2]),
                                  _mm_load_ps(d[3]), _mm_load_ps(d[4]), z0, z1);
        _mm_store_ss(mid_l + i, z);
        _mm_store_ss(mid_r + i, _mm_shuffle_ps(z, z, 1));
    }
};

SUR_WIDE_TARGET void band_sum_wide_pass(IirFilter* lo, IirFilter* mi, IirFilter* hi,
                                        DelayLine* crossfeed, IirFilter* lowpass, const float* left,
                                        const float* right, float* out, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    const int32_t L = crossfeed->length;
    alignas(16) const float q[5][4] = {
        {lowpass->b[0], lowpass->b[0], lowpass->b[0], lowpass->b[0]},
        {lowpass->b[1], lowpass->b[1], lowpass->b[1], lowpass->b[1]},
        {lowpass->b[2], lowpass->b[2], lowpass->b[2], lowpass->b[2]},
        {lowpass->a[1], lowpass->a[1], lowpass->a[1], lowpass->a[1]},
        {lowpass->a[2], lowpass->a[2], lowpass->a[2], lowpass->a[2]},
    };
    BandSumSink sink{out,
                     out + stride,
                     out + 2 * stride,
                     out + 3 * stride,
                     q,
                     WideComb{crossfeed->buffer, crossfeed->buffer + (L > 0 ? L : 0), L,
                              crossfeed->position, _mm_set1_ps(crossfeed->gain)},
                     _mm_setr_ps(lowpass->state[0], lowpass->state[1], 0.0f, 0.0f),
                     _mm_setr_ps(lowpass->state[2], lowpass->state[3], 0.0f, 0.0f)};
    sink = split_wide_each(lo, mi, hi, left, right, n, sink);
    if (L > 0) crossfeed->position = sink.comb.p;
    alignas(16) float zs[2][4];
    _mm_store_ps(zs[0], sink.z0);
    _mm_store_ps(zs[1], sink.z1);
    lowpass->state[0] = zs[0][0];
    lowpass->state[1] = zs[0][1];
    lowpass->state[2] = zs[1][0];
    lowpass->state[3] = zs[1][1];
}

}  // namespace

void crossover_band_sum_wide(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                             IirFilter* lowpass, const float* left, const float* right, float* out,
                             int32_t n) {
    if (n < 1 || !standard_orders(low, mid, high)) {
        crossover_band_sum_narrow(low, mid, high, crossfeed, lowpass, left, right, out, n);
        return;
    }
    const BlockFloatMode mode;
    band_sum_wide_pass(low, mid, high, crossfeed, lowpass, left, right, out, n);
}

}  // namespace sur

#endif
