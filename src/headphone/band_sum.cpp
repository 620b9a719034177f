// The headphone band sum's fused passes; see band_sum.h.
#include "headphone/band_sum.h"

#include <stddef.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/v4_runs.h"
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

#if SUR_NEON_LANES && defined(__aarch64__)
// AArch64: the sink keeps the comb's outputs as a CrossCombRun, in chunks of
// up to kCombChunk frames, and steps four pointers down the output planes, one
// store each per frame with no address arithmetic (the empty asm statements
// keep the pointers apart, where the compilers would index them from one
// base and add an address per lane store): no frame tests the comb's ring
// for a wrap.
#define SUR_BAND_SUM_STAGED 1
constexpr int32_t kCombChunk = 256;

template <bool kCombed>
struct StagedBandSumSink {
    // The split's first rows held (its low and high bands' with GCC, the
    // first three with clang), the others read on every frame, four vectors
    // per load.
#if defined(__clang__)
    using Rows = V4PartHeldRows<3, 9>;
#else
    using Rows = V4PartHeldRows<5, 9>;
#endif
    BandSumStep step;
    CrossCombRun comb;  // with kCombed
    float* at;          // the frame's feedback pair in the comb's run
    // The low-pass's coefficients {b0, b1, b2, a1}, {a2, ...}, read on every
    // frame (one LD1 of two vectors, each taken by lane in the multiplies).
    const float* lowpass_row;
    float* planes[4];  // the sum's pair, then the low-passed pair, at the frame

    SUR_LANE_INLINE int32_t span(int32_t remaining) {
        next_chunk();
        return remaining < kCombChunk ? remaining : kCombChunk;
    }
    SUR_LANE_INLINE void operator()(v4 y, v4 ym) {
        f32x2 m = v4_low(ym);
        if (kCombed) m = comb.run(m, at);
        f32x2 sum, lowpassed;
        __asm__ volatile("" : "+r"(lowpass_row));
        const float32x4x2_t c = vld1q_f32_x2(lowpass_row);
        step.finish(m, v4_high(y), v4_low(y), f32x2{vdup_laneq_f32(c.val[0], 0)},
                    f32x2{vdup_laneq_f32(c.val[0], 1)}, f32x2{vdup_laneq_f32(c.val[0], 2)},
                    f32x2{vdup_laneq_f32(c.val[0], 3)}, f32x2{vdup_laneq_f32(c.val[1], 0)}, sum,
                    lowpassed);
        lanes_store0(planes[0], sum);
        lanes_store1(planes[1], sum);
        lanes_store0(planes[2], lowpassed);
        lanes_store1(planes[3], lowpassed);
        for (int k = 0; k < 4; ++k) {
            ++planes[k];
            SUR_V4_STEP_NEON(planes[k]);
        }
        at += 2;
    }
    // The comb's run ready for the next chunk.
    SUR_LANE_INLINE void next_chunk() {
        const int32_t count = static_cast<int32_t>((at - comb.h) / 2);
        if (kCombed && count > 0) comb.next_chunk(count);
        at = comb.h;
    }
};

template <bool kCombed>
void staged_band_sum(IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                     IirFilter* lowpass, const float* left, const float* right, float* out,
                     int32_t n) {
    BandSumTable table;
    alignas(16) float history[2 * (CrossCombRun::kMaxLength + kCombChunk)];
    const float* b = lowpass->b;
    const float* a = lowpass->a;
    alignas(16) const float row[8] = {b[0], b[1], b[2], a[1], a[2], 0.0f, 0.0f, 0.0f};
    StagedBandSumSink<kCombed> done = split::split_single_each(
        low, mid, high, left, right, n,
        StagedBandSumSink<kCombed>{BandSumStep(crossfeed, lowpass, &table),
                                   CrossCombRun(crossfeed, history),
                                   history,
                                   row,
                                   {out, out + n, out + 2 * n, out + 3 * n}});
    done.next_chunk();
    if (kCombed) done.comb.save(crossfeed, n);
    done.step.save_lowpass(lowpass);
}
#else
#define SUR_BAND_SUM_STAGED 0
#endif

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
#if SUR_BAND_SUM_STAGED
    if (crossfeed->length <= CrossCombRun::kMaxLength) {
        if (crossfeed->length > 0)
            staged_band_sum<true>(low, mid, high, crossfeed, lowpass, left, right, out, n);
        else
            staged_band_sum<false>(low, mid, high, crossfeed, lowpass, left, right, out, n);
        return;
    }
#endif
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
