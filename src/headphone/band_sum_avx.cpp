// The crossover split feeding the band sum, eight lanes wide.
#include "headphone/band_sum.h"

#if SUR_WIDE_LANES

#include <stddef.h>

#include <utility>

#include "base/float_mode.h"
#include "base/v4.h"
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
    WideCombOf<true> comb;
    __m128 z0, z1;

    // The comb and the sums of frame i: stores the band sum, returns the
    // low-pass's input h in lanes 0 and 1.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 sums(int32_t i, __m256 y) {
        // y = {low L, low R, high L, high R | mid L, mid R, ...}.
        const __m128 yb = _mm256_castps256_ps128(y);
        __m128 m = _mm256_extractf128_ps(y, 1);
        if (comb.L > 0) m = comb(m);
        const __m128 h = _mm_add_ps(_mm_movehl_ps(yb, yb), m);
        const __m128 w = _mm_add_ps(yb, h);
        store_lanes01(low_l + i, low_r + i, w);
        return h;
    }

    // Frame i's low-passed pair z (lanes 0 and 1) to its planes.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) void lowpassed(int32_t i, __m128 z) {
        store_lanes01(mid_l + i, mid_r + i, z);
    }

    SUR_WIDE_TARGET inline __attribute__((always_inline)) void operator()(int32_t i, __m256 y) {
        const float(*d)[4] = q;
        __asm__("" : "+r"(d));
        const __m128 h = sums(i, y);
        lowpassed(i, section_step(h, _mm_load_ps(d[0]), _mm_load_ps(d[1]), _mm_load_ps(d[2]),
                                  _mm_load_ps(d[3]), _mm_load_ps(d[4]), z0, z1));
    }
};

// The sink on the crossfeed comb and the low-pass, their states loaded.
SUR_WIDE_TARGET inline __attribute__((always_inline)) BandSumSink band_sum_sink(
    DelayLine* crossfeed, IirFilter* lowpass, const float (*q)[4], float* out, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    const int32_t L = crossfeed->length;
    return BandSumSink{out,
                       out + stride,
                       out + 2 * stride,
                       out + 3 * stride,
                       q,
                       WideCombOf<true>{crossfeed->buffer, crossfeed->buffer + (L > 0 ? L : 0), L,
                                        crossfeed->position, _mm_set1_ps(crossfeed->gain)},
                       _mm_setr_ps(lowpass->state[0], lowpass->state[1], 0.0f, 0.0f),
                       _mm_setr_ps(lowpass->state[2], lowpass->state[3], 0.0f, 0.0f)};
}

// The low-pass's coefficients b0, b1, b2, a1, a2 in four lanes each.
inline void lowpass_rows(const IirFilter* lowpass, float (*q)[4]) {
    const float c[5] = {lowpass->b[0], lowpass->b[1], lowpass->b[2], lowpass->a[1], lowpass->a[2]};
    for (int r = 0; r < 5; ++r)
        for (int l = 0; l < 4; ++l) q[r][l] = c[r];
}

// The comb's position and the low-pass's state back to their records.
SUR_WIDE_TARGET inline __attribute__((always_inline)) void save_sink(const BandSumSink& sink,
                                                                     DelayLine* crossfeed,
                                                                     IirFilter* lowpass) {
    if (crossfeed->length > 0) crossfeed->position = sink.comb.p;
    alignas(16) float zs[2][4];
    _mm_store_ps(zs[0], sink.z0);
    _mm_store_ps(zs[1], sink.z1);
    lowpass->state[0] = zs[0][0];
    lowpass->state[1] = zs[0][1];
    lowpass->state[2] = zs[1][0];
    lowpass->state[3] = zs[1][1];
}

SUR_WIDE_TARGET void band_sum_wide_pass(IirFilter* lo, IirFilter* mi, IirFilter* hi,
                                        DelayLine* crossfeed, IirFilter* lowpass, const float* left,
                                        const float* right, float* out, int32_t n) {
    alignas(16) float q[5][4];
    lowpass_rows(lowpass, q);
    BandSumSink sink = band_sum_sink(crossfeed, lowpass, q, out, n);
    sink = split_wide_each(lo, mi, hi, left, right, n, sink);
    save_sink(sink, crossfeed, lowpass);
}

// ---- the front and the band sum in one loop ---------------------------------

// An order-2 step of four lanes with coefficient rows r[0..4] (b0, b1, b2,
// a1, a2) on the states (s0, s1); with a mask only the lanes it sets keep
// their new state.
SUR_WIDE_TARGET inline __attribute__((always_inline)) v4 masked_step(v4 x, const float (*r)[4],
                                                                     v4& s0, v4& s1,
                                                                     const v4mask* mask) {
    v4 n0, n1;
    const v4 y = section_next(x, _mm_load_ps(r[0]), _mm_load_ps(r[1]), _mm_load_ps(r[2]),
                              _mm_load_ps(r[3]), _mm_load_ps(r[4]), s0, s1, n0, n1);
    s0 = mask ? v4_select(*mask, n0, s0) : n0;
    s1 = mask ? v4_select(*mask, n1, s1) : n1;
    return y;
}
//
// The front (front_pass_body.h) in four-lane vectors, one frame per step,
// with the operations of front_pass lane by lane: the four mono sections
// {side filter, low-pass, peak, shelf} in one vector, the peak one step
// behind. The front's highpass pair shares a vector with the band sum's
// low-pass pair, {highpass L, R | low-pass R, L}, each pair on its own
// frame: two independent order-2 recursions in the operations of one. The
// front's output pair comes out as {R, L} (pair_out), and everything after
// it, the split, the comb, the sums and the low-pass, keeps the channels in
// that order. Coefficients stay in the caller's table (rows below), apart
// from the states.
struct WideFront {
    enum { kGain, kB0, kB1, kB2, kA1, kA2, kMB0, kMB1, kMB2, kMA1, kMA2, kMix, kRows };
    typedef float Table[kRows][4];
    const float (*k)[4];
    __m128 s0, s1;    // {highpass | low-pass}
    __m128 ms0, ms1;  // the mono sections

    WideFront(IirFilter* highpass, IirFilter* lowpass, IirFilter* const* mono, float input_gain,
              float mid_gain, float side_gain, Table& t)
        : k(t) {
        const IirFilter* h = highpass;
        const IirFilter* l = lowpass;
        for (int j = 0; j < 4; ++j) t[kGain][j] = input_gain;
        for (int j = 0; j < 2; ++j) {
            t[kB0][j] = h->b[0], t[kB0][2 + j] = l->b[0];
            t[kB1][j] = h->b[1], t[kB1][2 + j] = l->b[1];
            t[kB2][j] = h->b[2], t[kB2][2 + j] = l->b[2];
            t[kA1][j] = h->a[1], t[kA1][2 + j] = l->a[1];
            t[kA2][j] = h->a[2], t[kA2][2 + j] = l->a[2];
        }
        float st[2][4];
        for (int j = 0; j < 4; ++j) {
            t[kMB0][j] = mono[j]->b[0];
            t[kMB1][j] = mono[j]->b[1];
            t[kMB2][j] = mono[j]->b[2];
            t[kMA1][j] = mono[j]->a[1];
            t[kMA2][j] = mono[j]->a[2];
            st[0][j] = mono[j]->state[0];
            st[1][j] = mono[j]->state[1];
        }
        t[kMix][0] = t[kMix][1] = mid_gain;
        t[kMix][2] = t[kMix][3] = side_gain;
        s0 = _mm_setr_ps(h->state[0], h->state[1], l->state[1], l->state[0]);
        s1 = _mm_setr_ps(h->state[2], h->state[3], l->state[3], l->state[2]);
        ms0 = _mm_loadu_ps(st[0]);
        ms1 = _mm_loadu_ps(st[1]);
    }

    SUR_WIDE_TARGET inline __attribute__((always_inline)) const float (*table() const)[4] {
        const float(*c)[4] = k;
        __asm__("" : "+r"(c));
        return c;
    }

    // Frame i of (left, right) times the input gain, in lanes 0 and 1.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 input(const float (*c)[4],
                                                                       const float* left,
                                                                       const float* right,
                                                                       int32_t i) const {
        return _mm_mul_ps(load_lanes01(left + i, right + i), _mm_load_ps(c[kGain]));
    }

    // The highpass on x (lanes 0 and 1) and the low-pass on h (lanes 0 and
    // 1) in one step: returns {highpass out | low-pass out}. With a mask only
    // the lanes it sets keep their new state.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 pairs(const float (*c)[4],
                                                                       __m128 x, __m128 h,
                                                                       const v4mask* mask) {
        return masked_step(_mm_movelh_ps(x, h), c + kB0, s0, s1, mask);
    }

    // The mono sections on x; only the lanes whose mask is set keep their
    // new state.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 mono(const float (*c)[4], __m128 x,
                                                                      const v4mask* mask) {
        return masked_step(x, c + kMB0, ms0, ms1, mask);
    }

    // Frame i-1's pair {right, left} in lanes 0 and 1 from the mono outputs
    // y of step i and prev of step i-1: m*mid_gain -+ q*side_gain, the
    // difference and the sum in one alternating subtract and add.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 pair_out(const float (*c)[4],
                                                                          __m128 y,
                                                                          __m128 prev) const {
        const __m128 v = _mm_mul_ps(_mm_shuffle_ps(y, prev, _MM_SHUFFLE(0, 0, 2, 2)),
                                    _mm_load_ps(c[kMix]));  // {pa, pa, qb, qb}
        return _mm_addsub_ps(v, _mm_movehl_ps(v, v));
    }

    // The mono step on the highpass pair hp (lanes 0 and 1) of its frame,
    // prev being the previous step's outputs: mid and side, then the four
    // sections. Returns their outputs.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 mono_step(const float (*c)[4],
                                                                           __m128 hp, __m128 prev,
                                                                           const v4mask* mask) {
        // {q, m, -, m} with q = hl - hr and m = hl + hr from one alternating
        // subtract and add, then the peak's input, the shelf's previous
        // output, in lane 2: {q, m, prev shelf, m}, the inputs of v4_front
        // in this lane order.
        const __m128 hl = _mm_shuffle_ps(hp, hp, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 hr = _mm_shuffle_ps(hp, hp, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 qm = _mm_addsub_ps(hl, hr);
        return mono(c, _mm_blend_ps(qm, _mm_shuffle_ps(prev, prev, _MM_SHUFFLE(3, 3, 3, 3)), 4),
                    mask);
    }

    // The last mono step, the peak's alone.
    SUR_WIDE_TARGET inline __attribute__((always_inline)) __m128 mono_last(const float (*c)[4],
                                                                           __m128 prev,
                                                                           const v4mask& last) {
        const __m128 x = _mm_shuffle_ps(prev, prev, _MM_SHUFFLE(3, 3, 3, 3));
        return mono(c, _mm_blend_ps(_mm_setzero_ps(), x, 4), &last);
    }

    void save(IirFilter* highpass, IirFilter* lowpass, IirFilter* const* mono_records) const {
        alignas(16) float t[4][4];
        _mm_store_ps(t[0], s0);
        _mm_store_ps(t[1], s1);
        _mm_store_ps(t[2], ms0);
        _mm_store_ps(t[3], ms1);
        for (int j = 0; j < 2; ++j) {
            highpass->state[j] = t[0][j];
            highpass->state[2 + j] = t[1][j];
            lowpass->state[j] = t[0][3 - j];
            lowpass->state[2 + j] = t[1][3 - j];
        }
        for (int j = 0; j < 4; ++j) {
            mono_records[j]->state[0] = t[2][j];
            mono_records[j]->state[1] = t[3][j];
        }
    }
};

SUR_WIDE_TARGET void front_band_sum_pass(IirFilter* highpass, IirFilter* const* mono,
                                         float input_gain, float mid_gain, float side_gain,
                                         const float* left, const float* right, float* bass,
                                         IirFilter* lo, IirFilter* mi, IirFilter* hi,
                                         DelayLine* crossfeed, IirFilter* lowpass, float* out,
                                         int32_t n) {
    alignas(16) WideFront::Table front_table;
    WideFront front(highpass, lowpass, mono, input_gain, mid_gain, side_gain, front_table);
    alignas(32) WideSplit::Table split_table;
    WideSplit split(lo, mi, hi, split_table);
    split.swap_pairs();
    // The sink's comb and sums; its low-pass runs in the front's vector.
    // With the channels in the order {R, L}, the planes of each pair and
    // the comb's two histories change places.
    BandSumSink sink = band_sum_sink(crossfeed, lowpass, nullptr, out, n);
    std::swap(sink.low_l, sink.low_r);
    std::swap(sink.mid_l, sink.mid_r);
    std::swap(sink.comb.u, sink.comb.v);
    // The peak's lane (2) waits at the first step and runs alone at the last.
    static const uint32_t kFirst[4] = {0xffffffffu, 0xffffffffu, 0u, 0xffffffffu};
    static const uint32_t kLast[4] = {0u, 0u, 0xffffffffu, 0u};
    static const uint32_t kLow[4] = {0xffffffffu, 0xffffffffu, 0u, 0u};
    static const uint32_t kHigh[4] = {0u, 0u, 0xffffffffu, 0xffffffffu};
    const v4mask first = v4_mask(kFirst), last = v4_mask(kLast);
    const v4mask highpass_only = v4_mask(kLow), lowpass_only = v4_mask(kHigh);
    const __m128 zero = _mm_setzero_ps();

    // A software pipeline, so that each step's operations take values that
    // earlier steps left ready and none waits in the scheduler behind
    // another's recursion. Step t runs
    //   the front's pair of frame t - 3 (from the mono outputs of steps
    //     t - 2 and t - 3) into a ring of two slots;
    //   the mono step t - 1 on the highpass pair of frame t - 1;
    //   the highpass on frame t beside the low-pass on the sink's frame
    //     t - kAhead - 2;
    //   the split on frame t - kAhead, its pair from the ring;
    //   the sink's comb and sums on frame t - kAhead - 1.
    constexpr int32_t kAhead = 4;
    static_assert(kAhead == 4, "the split takes the pair stored one step earlier");
    // The ring holds each pair as the double its two floats make, so that
    // the split's input, the pair in every lane pair, is one broadcast load;
    // frame f's pair is stored at step f + 3 and read at step f + 4, in
    // slot f & 1. The steady steps go two at a time, from an even t, so
    // that the slots are fixed addresses there.
    alignas(16) double ring[2][2];
    __m256 pending = _mm256_setzero_ps();
    // The mono outputs of step t - 2 (read once, by the pair of step t)
    // wait in memory, behind a pointer the compiler cannot see through:
    // with every vector register taken, it otherwise spills a mono state,
    // which puts a store and a load on that section's recursion.
    __m128 hp = zero, y1 = zero, h = zero;
    alignas(16) float older[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // parity: t & 1.
    auto step = [&](int32_t t, bool steady, int32_t parity) SUR_WIDE_TARGET
        __attribute__((always_inline)) {
        const float(*c)[4] = front.table();
        float* o = older;
        __asm__("" : "+r"(o));
        const int32_t k = t - 3, m = t - 1, u = t - kAhead, f = u - 2;
        if (steady || (k >= 0 && k < n))
            _mm_store_pd(ring[(parity + 1) & 1],
                         _mm_castps_pd(front.pair_out(c, y1, _mm_load_ps(o))));
        __m128 y = zero;
        if (steady || (m >= 0 && m < n)) {
            y = front.mono_step(c, hp, y1, !steady && m == 0 ? &first : nullptr);
            store_lane1(bass + m, y);
        } else if (m == n) {
            y = front.mono_last(c, y1, last);
        }
        _mm_store_ps(o, y1);
        y1 = y;
        const bool has_x = steady || t < n, has_lp = steady || (f >= 0 && f < n);
        if (has_x || has_lp) {
            const __m128 x = has_x ? front.input(c, left, right, t) : zero;
            hp = front.pairs(c, x, h, has_x ? (has_lp ? nullptr : &highpass_only) : &lowpass_only);
            if (has_lp) sink.lowpassed(f, _mm_movehl_ps(hp, hp));
        }
        const __m256 before = pending;
        if (steady || (u >= 0 && u < n))
            pending = split.step(_mm256_castpd_ps(_mm256_broadcast_sd(ring[parity])));
        if (steady || (u >= 1 && u <= n)) h = sink.sums(u - 1, before);
    };
    int32_t t = 0;
    static_assert((kAhead + 2) % 2 == 0, "the steady steps start at an even t");
    for (; t < n && t < kAhead + 2; ++t) step(t, false, t & 1);
    for (; t + 1 < n; t += 2) {
        step(t, true, 0);
        step(t + 1, true, 1);
    }
    for (; t <= n + kAhead + 1; ++t) step(t, false, t & 1);
    front.save(highpass, lowpass, mono);
    split.swap_pairs();
    split.save(lo, mi, hi);
    if (crossfeed->length > 0) crossfeed->position = sink.comb.p;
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

bool front_band_sum_wide(IirFilter* highpass, IirFilter* lowpass_300, IirFilter* shelf,
                         IirFilter* peak, IirFilter* side_filter, float input_gain, float mid_gain,
                         float side_gain, const float* left, const float* right, float* bass,
                         IirFilter* low, IirFilter* mid, IirFilter* high, DelayLine* crossfeed,
                         IirFilter* lowpass, float* out, int32_t n) {
    if (n < 1 || !standard_orders(low, mid, high)) return false;
    IirFilter* const mono[4] = {side_filter, lowpass_300, peak, shelf};
    const BlockFloatMode mode;
    front_band_sum_pass(highpass, mono, input_gain, mid_gain, side_gain, left, right, bass, low,
                        mid, high, crossfeed, lowpass, out, n);
    return true;
}

}  // namespace sur

#endif
