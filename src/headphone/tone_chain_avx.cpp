// The tone chain with its six sections eight lanes wide.
#include "headphone/tone_chain.h"

#if SUR_WIDE_LANES

#include <stddef.h>

#include "base/float_mode.h"
#include "headphone/tone_chain_step.h"
#include "kernels/wide_cascade.h"

namespace sur {
namespace {

constexpr int kWideSections = 6;

// The tone pass eight lanes wide with its mixing taken out of the
// recursion's loop, which then carries only the cascade and `common`: the
// inputs x = (a, b) + (ra, rb)*reflection_gain are formed eight samples per
// vector (four in the block's last ones) into `stage` as interleaved pairs,
// the loop replaces each pair by the cascade's output and puts common(t)
// behind them, and the outputs y*output_gain + common*common_gain are formed
// eight samples per vector again. Each value is the narrow form's, operation
// for operation. `stage`
// holds 3n floats. Leaves `common`'s state in `common`.
template <int Count, typename Common>
SUR_WIDE_TARGET void tone_pass_staged(IirFilter* const* sections, float* a, float* b,
                                      const float* ra, const float* rb, float reflection_gain,
                                      Common& common, float output_gain, float common_gain,
                                      float* stage, int32_t n) {
    float* const xy = stage;
    float* const hc = stage + 2 * static_cast<size_t>(n);
    const __m128 rg = _mm_set1_ps(reflection_gain);
    const __m256 rg8 = _mm256_set1_ps(reflection_gain);
    int32_t t = 0;
    for (; t + 8 <= n; t += 8) {
        const __m256 xa =
            _mm256_add_ps(_mm256_loadu_ps(a + t), _mm256_mul_ps(_mm256_loadu_ps(ra + t), rg8));
        const __m256 xb =
            _mm256_add_ps(_mm256_loadu_ps(b + t), _mm256_mul_ps(_mm256_loadu_ps(rb + t), rg8));
        // {a0 b0 a1 b1 | a4 b4 a5 b5} and {a2 b2 a3 b3 | a6 b6 a7 b7}
        const __m256 lo = _mm256_unpacklo_ps(xa, xb), hi = _mm256_unpackhi_ps(xa, xb);
        _mm256_storeu_ps(xy + 2 * t, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(xy + 2 * t + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; t + 4 <= n; t += 4) {
        const __m128 xa = _mm_add_ps(_mm_loadu_ps(a + t), _mm_mul_ps(_mm_loadu_ps(ra + t), rg));
        const __m128 xb = _mm_add_ps(_mm_loadu_ps(b + t), _mm_mul_ps(_mm_loadu_ps(rb + t), rg));
        _mm_storeu_ps(xy + 2 * t, _mm_unpacklo_ps(xa, xb));
        _mm_storeu_ps(xy + 2 * t + 4, _mm_unpackhi_ps(xa, xb));
    }
    for (; t < n; ++t) {
        xy[2 * t] = a[t] + ra[t] * reflection_gain;
        xy[2 * t + 1] = b[t] + rb[t] * reflection_gain;
    }

    constexpr int V = WideCascade<Count>::V;
    constexpr int kLag = 2;
    constexpr int lag = kLag * (Count - 1);
    alignas(32) float coef[5][8 * V];
    WideCascade<Count, kLag> c(sections, coef);
    Common cm = common;  // a local copy keeps its state in registers
    auto pair_at = [xy](int32_t i) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(xy + 2 * i)));
    };
    const int32_t steps = n + lag;
    if (n > lag) {
        // The ramps with their masks from constant tables (masks built on
        // the stack would reach the recursion through a failed store
        // forwarding): the first lag steps fill the cascade, no section's
        // output complete yet; the last lag steps drain it.
        static constexpr RampMasks<Count, kLag> kRamp{};
        const __m256* const head = reinterpret_cast<const __m256*>(kRamp.head);
        const __m256* const tail = reinterpret_cast<const __m256*>(kRamp.tail);
        for (t = 0; t < lag; ++t) c.template step<true>(coef[0], pair_at(t), head + V * t);
        // Every section busy from here to the block's end. Each step's
        // output is stored after the next step is issued, when it is
        // ready, so that its extraction does not queue behind the
        // recursion.
        c.template step<false>(coef[0], pair_at(t), nullptr);
        for (++t; t < n; ++t) {
            const __m256 before = c.top();
            c.template step<false>(coef[0], pair_at(t), nullptr);
            _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - 1 - lag)),
                             _mm_castps_si128(WideCascade<Count, kLag>::last_of(before)));
            hc[t - 1 - lag] = cm(t - 1 - lag);
        }
        _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - 1 - lag)),
                         _mm_castps_si128(c.last()));
        hc[t - 1 - lag] = cm(t - 1 - lag);
        for (; t < steps; ++t) {
            c.template step<true>(coef[0], _mm_setzero_ps(), tail + V * (t - n));
            _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - lag)),
                             _mm_castps_si128(c.last()));
            hc[t - lag] = cm(t - lag);
        }
    } else {
        // A block no longer than the cascade's lag: every step a ramp step.
        for (t = 0; t < steps; ++t) {
            __m256 mask[V];
            ramp_masks<Count, kLag>(t, n, mask);
            c.template step<true>(coef[0], t < n ? pair_at(t) : _mm_setzero_ps(), mask);
            if (t >= lag) {
                _mm_storel_epi64(reinterpret_cast<__m128i_u*>(xy + 2 * (t - lag)),
                                 _mm_castps_si128(c.last()));
                hc[t - lag] = cm(t - lag);
            }
        }
    }
    c.save(sections);
    common = cm;

    const __m128 og = _mm_set1_ps(output_gain), cg = _mm_set1_ps(common_gain);
    const __m256 og8 = _mm256_set1_ps(output_gain), cg8 = _mm256_set1_ps(common_gain);
    for (t = 0; t + 8 <= n; t += 8) {
        const __m256 p0 = _mm256_loadu_ps(xy + 2 * t), p1 = _mm256_loadu_ps(xy + 2 * t + 8);
        // {y0 y1 y4 y5 | y2 y3 y6 y7} of each channel, then in order.
        const __m256 ya = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
        const __m256 yb = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
        const __m256 cv = _mm256_mul_ps(_mm256_loadu_ps(hc + t), cg8);
        _mm256_storeu_ps(a + t, _mm256_add_ps(_mm256_mul_ps(ya, og8), cv));
        _mm256_storeu_ps(b + t, _mm256_add_ps(_mm256_mul_ps(yb, og8), cv));
    }
    for (; t + 4 <= n; t += 4) {
        const __m128 p0 = _mm_loadu_ps(xy + 2 * t), p1 = _mm_loadu_ps(xy + 2 * t + 4);
        const __m128 ya = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 yb = _mm_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 cv = _mm_mul_ps(_mm_loadu_ps(hc + t), cg);
        _mm_storeu_ps(a + t, _mm_add_ps(_mm_mul_ps(ya, og), cv));
        _mm_storeu_ps(b + t, _mm_add_ps(_mm_mul_ps(yb, og), cv));
    }
    for (; t < n; ++t) {
        const float cv = hc[t] * common_gain;
        a[t] = xy[2 * t] * output_gain + cv;
        b[t] = xy[2 * t + 1] * output_gain + cv;
    }
}

// Six sections in eight-lane vectors, staged through `stage` when given.
template <typename Common>
void tone_pass_wide(IirFilter* const* sections, float* a, float* b, const float* ra,
                    const float* rb, float reflection_gain, Common common, float output_gain,
                    float common_gain, int32_t n, float* stage) {
    const BlockFloatMode mode;
    if (stage) {
        tone_pass_staged<kWideSections>(sections, a, b, ra, rb, reflection_gain, common,
                                        output_gain, common_gain, stage, n);
        common.save();
        return;
    }
    const ToneIn in{a, b, ra, rb, lanes_dup(reflection_gain), n};
    ToneOut<Common> out{a, b, lanes_dup(output_gain), lanes_dup(common_gain), common};
    run_skewed_wide<kWideSections>(sections, n, in, out).common.save();
}

}  // namespace

void tone_chain_wide(IirFilter* const* sections, int count, float* a, float* b, const float* ra,
                     const float* rb, float reflection_gain, const float* common, float output_gain,
                     float common_gain, int32_t n) {
    if (n < 1) return;
    if (count != kWideSections) {
        tone_chain_narrow(sections, count, a, b, ra, rb, reflection_gain, common, output_gain,
                          common_gain, n);
        return;
    }
    tone_pass_wide(sections, a, b, ra, rb, reflection_gain, Plane{common}, output_gain, common_gain,
                   n, nullptr);
}

void tone_chain_harmonics_wide(IirFilter* const* sections, int count, float* a, float* b,
                               const float* ra, const float* rb, float reflection_gain,
                               HarmonicGenerator* harmonics, const float* bass, float* scratch,
                               float output_gain, float common_gain, int32_t n, float* stage) {
    if (n < 1) return;
    if (count != kWideSections) {
        tone_chain_harmonics_narrow(sections, count, a, b, ra, rb, reflection_gain, harmonics, bass,
                                    scratch, output_gain, common_gain, n, stage);
        return;
    }
    if (harmonics->frame_length != n) {
        harmonic_generation(harmonics, bass, scratch);
        tone_chain_wide(sections, count, a, b, ra, rb, reflection_gain, scratch, output_gain,
                        common_gain, n);
        return;
    }
    tone_pass_wide(sections, a, b, ra, rb, reflection_gain, Harmonics(harmonics, bass), output_gain,
                   common_gain, n, stage);
}

}  // namespace sur

#endif
