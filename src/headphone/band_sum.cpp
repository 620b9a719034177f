// The headphone band sum's fused passes; see band_sum.h.
#include "headphone/band_sum.h"

#include <stddef.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/v4_table.h"
#include "headphone/band_sum_step.h"
#include "kernels/crossover_split.h"
#include "kernels/crossover_split_lanes.h"

namespace sur {

// ---- middle and high bands into the reflections' low-pass ----------------
//
// The comb, the band sums and the low-pass per sample in one loop.

namespace {

template <bool kCombed>
SUR_V4_SEPARATE void band_sum_planes(BandSumStep& step, float* low_l, float* low_r, float* mid_l, float* mid_r,
                     const float* high_l, const float* high_r, int32_t n) {
    for (int32_t i = 0; i < n;) {
        const int32_t end = i + step.span<kCombed>(n - i);
        for (; i < end; ++i) {
            if ((i & 15) == 0 && n - i > 64) {
                lanes_prefetch(mid_l + i + 64);
                lanes_prefetch(mid_r + i + 64);
                lanes_prefetch(high_l + i + 64);
                lanes_prefetch(high_r + i + 64);
                lanes_prefetch(low_l + i + 64);
                lanes_prefetch(low_r + i + 64);
            }
            f32x2 sum, lowpassed;
            step.run<kCombed>(lanes_load2(mid_l + i, mid_r + i), lanes_load2(high_l + i, high_r + i),
                              lanes_load2(low_l + i, low_r + i), sum, lowpassed);
            lanes_store0(low_l + i, sum);
            lanes_store1(low_r + i, sum);
            lanes_store0(mid_l + i, lowpassed);
            lanes_store1(mid_r + i, lowpassed);
        }
    }
}

// crossover_band_sum's sink: the pairs as halves of the split's vectors; the
// sum to planes 0 and 1 and its low-passed pair to planes 2 and 3 of `out`,
// `stride` floats apart.
template <bool kCombed>
struct BandSumSink {
    BandSumStep step;
    float* out;  // plane 0 at the next frame
    split::PlaneStep plane;
    inline int32_t span(int32_t remaining) { return step.span<kCombed>(remaining); }
    inline void operator()(v4 y, v4 ym) {
        f32x2 sum, lowpassed;
        step.run<kCombed>(v4_low(ym), v4_high(y), v4_low(y), sum, lowpassed);
        float* p = out;
        lanes_store0(p, sum);
        lanes_store1(p = plane.next(p), sum);
        lanes_store0(p = plane.next(p), lowpassed);
        lanes_store1(p = plane.next(p), lowpassed);
        out = plane.next_frame(out, p);
    }
};

}  // namespace

void band_sum_lowpass(DelayLine* comb, IirFilter* lowpass, float* low_l, float* low_r, float* mid_l,
                      float* mid_r, const float* high_l, const float* high_r, int32_t n) {
    if (n < 1) return;
    const BlockFloatMode mode;
    BandSumTable table;
    BandSumStep step(comb, lowpass, &table);
    if (step.combed())
        band_sum_planes<true>(step, low_l, low_r, mid_l, mid_r, high_l, high_r, n);
    else
        band_sum_planes<false>(step, low_l, low_r, mid_l, mid_r, high_l, high_r, n);
    step.save(comb, lowpass);
}

void crossover_band_sum_narrow(IirFilter* low, IirFilter* mid, IirFilter* high,
                               DelayLine* crossfeed, IirFilter* lowpass, const float* left,
                               const float* right, float* out, int32_t n) {
    using namespace split;
    const size_t stride = static_cast<size_t>(n);
    if (n < 1 || !standard_orders(low, mid, high)) {
        crossover_split(low, mid, high, false, left, right, out, n);
        band_sum_lowpass(crossfeed, lowpass, out, out + stride, out + 2 * stride, out + 3 * stride,
                         out + 4 * stride, out + 5 * stride, n);
        return;
    }
    const BlockFloatMode mode;
    // The comb and the low-pass as band_sum_lowpass has them.
    BandSumTable table;
    const BandSumStep step(crossfeed, lowpass, &table);
    const BandSumStep done =
        step.combed() ? split_single_each(low, mid, high, left, right, n,
                                          BandSumSink<true>{step, out, split::PlaneStep(n, 4)})
                            .step
                      : split_single_each(low, mid, high, left, right, n,
                                          BandSumSink<false>{step, out, split::PlaneStep(n, 4)})
                            .step;
    done.save(crossfeed, lowpass);
}

void crossover_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                        IirFilter* lowpass, const float* left, const float* right, float* out,
                        int32_t n) {
#if SUR_WIDE_LANES
    if (wide_lanes()) {
        crossover_band_sum_wide(low, mid, high, crossfeed, lowpass, left, right, out, n);
        return;
    }
#endif
    crossover_band_sum_narrow(low, mid, high, crossfeed, lowpass, left, right, out, n);
}

}  // namespace sur
