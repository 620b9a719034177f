// Speaker engine, one block: equalisation, mid/side widening, crossover with
// crossed feedback and comb on the middle band, bass harmonics, limiter and
// soft clipper.
//
// The block runs as a few fused passes rather than one kernel call per step.
// Each pass evaluates, sample by sample, exactly the operations of the steps
// it replaces, in their order and precision, so the output bits are those of
// the step-by-step graph. Work of the two-lane kernels (which flush
// subnormals) and work of the scalar kernels (the mono sections, the
// harmonic generator and the limiter, which run in the processor's own mode)
// never share a pass.
#include <math.h>
#include <stddef.h>

#include "base/float_mode.h"
#include "base/lanes.h"
#include "base/v4.h"
#include "dynamics/dynamics_fused.h"
#include "dynamics/harmonic_step.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"
#include "kernels/pcm_block.h"
#include "kernels/section_step.h"
#include "kernels/skewed_cascade.h"
#include "speaker/speaker_engine.h"
#include "speaker/speaker_front.h"
#include "speaker/split_cross.h"

namespace {

using sur::f32x2;

constexpr float kMiddleBandGain = 1.2f;
constexpr double kMixScale = 0.72;
constexpr float kClipIn = 2.4414063e-05f;  // nearest float to 1/40960
constexpr float kClipOut = 16384.0f;
// The harmonic generator's constants (speaker form).
constexpr float kHarmonicInputGain = 1.1885f;

inline bool bands_fit(const SpeakerEngine* e, int32_t count) {
    return e->band_low->frame_length == count && e->band_mid->frame_length == count &&
           e->band_high->frame_length == count;
}

// The crossover into X0..X5 (low, middle, high pairs) and the crossed
// feedback on the middle band: steps 1 to 4 of the XT stage.
void split_and_cross(SpeakerEngine* e, const float* left, const float* right, float* out,
                     int32_t count) {
    if (e->sample_rate < 88200) {
        sur::crossover_split_cross(e->band_low, e->band_mid, e->band_high, e->crossfeed_delay, left,
                                   right, out, count);
        return;
    }
    const size_t stride = static_cast<size_t>(count);
    sur::crossover_split(e->band_low, e->band_mid, e->band_high, true, left, right, out, count);
    spk_xt_delay_filter(e->crossfeed_delay, out + 2 * stride, out + 3 * stride, count);
}

// Steps 5 to 8 of the XT stage and the graph's mono sum, in one pass over
// X0..X3, for a comb delay D no longer than the block (X4, X5 are left
// unwritten, X2, X3 keep the crossed-feedback middle band):
//   low+high: s = X0 + X4           (spk_add_neon)
//   comb:     c = gain * M[t - D]   (spk_delay_pro, both channels)
//   mix:      X0 = s + (M - c)*1.2  (spk_add_mul3_neon)
//   mono:     W0 = (X0 L + X0 R)*g  (spk_add_mul2_neon)
// The comb's histories then hold the last D samples of M, as spk_delay_pro
// leaves them.
__attribute__((noinline)) void mix_bands_and_sum(DelayLine* comb, float* x, float* mono,
                                                 float matrix_gain, int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    float* const x0 = x;
    float* const x1 = x + stride;
    const float* const m0 = x + 2 * stride;
    const float* const m1 = x + 3 * stride;
    const float* const h0 = x + 4 * stride;
    const float* const h1 = x + 5 * stride;
    const int32_t D = comb->length;
    float* const past0 = comb->buffer;
    float* const past1 = comb->buffer + D;
    {
        sur::FlushSubnormals flush;
        const f32x2 comb_gain = sur::lanes_dup(comb->gain);
        const f32x2 band_gain = sur::lanes_dup(kMiddleBandGain);
        const f32x2 mono_gain = sur::lanes_dup(matrix_gain);
        // One frame in the two lanes (left, right), or four frames of each
        // channel in four lanes once the comb's input lies in the block:
        // the same operations lane by lane.
        auto frame = [&](int32_t i) {
            // Lane 0 left, lane 1 right.
            const f32x2 low = sur::lanes_load2(x0 + i, x1 + i);
            const f32x2 high = sur::lanes_load2(h0 + i, h1 + i);
            const f32x2 mid = sur::lanes_load2(m0 + i, m1 + i);
            const f32x2 delayed = i < D ? sur::lanes_load2(past0 + i, past1 + i)
                                        : sur::lanes_load2(m0 + i - D, m1 + i - D);
            const f32x2 s = low + high;
            const f32x2 c = comb_gain * delayed;
            const f32x2 y = s + (mid - c) * band_gain;
            sur::lanes_store0(x0 + i, y);
            sur::lanes_store1(x1 + i, y);
            // The sum of the two channels stays in lane arithmetic.
            const f32x2 yl = sur::lanes_dup(sur::lanes_get0(y));
            const f32x2 yr = sur::lanes_dup(sur::lanes_get1(y));
            sur::lanes_store0(mono + i, (yl + yr) * mono_gain);
        };
        const sur::v4 comb4 = sur::v4_dup(comb->gain), band4 = sur::v4_dup(kMiddleBandGain),
                      mono4 = sur::v4_dup(matrix_gain);
        // `count` steps of four frames from frame i, the comb's input for
        // them from dl, dr on: nine streams stepped on together.
        auto quads = [&](int32_t i, int32_t count, const float* dl, const float* dr) {
            float *a0 = x0 + i, *a1 = x1 + i, *out = mono + i;
            const float *b0 = h0 + i, *b1 = h1 + i, *c0 = m0 + i, *c1 = m1 + i;
#if SUR_NEON_LANES || defined(__SSE2__)
            // Opaque to the compiler, so that each stream steps its own
            // pointer (a load or store with post-increment) rather than a
            // shared index added to nine bases. (Not for the portable lanes:
            // GCC on ARMv7 at -O3 cannot hold the nine at once there.)
            __asm__(""
                    : "+r"(a0), "+r"(a1), "+r"(out), "+r"(b0), "+r"(b1), "+r"(c0), "+r"(c1),
                      "+r"(dl), "+r"(dr));
#endif
            for (; count > 0; --count) {
                const sur::v4 sl = sur::v4_add(sur::v4_load(a0), sur::v4_load(b0));
                const sur::v4 sr = sur::v4_add(sur::v4_load(a1), sur::v4_load(b1));
                const sur::v4 cl = sur::v4_mul(comb4, sur::v4_load(dl));
                const sur::v4 cr = sur::v4_mul(comb4, sur::v4_load(dr));
                const sur::v4 yl =
                    sur::v4_add(sl, sur::v4_mul(sur::v4_sub(sur::v4_load(c0), cl), band4));
                const sur::v4 yr =
                    sur::v4_add(sr, sur::v4_mul(sur::v4_sub(sur::v4_load(c1), cr), band4));
                sur::v4_store(a0, yl);
                sur::v4_store(a1, yr);
                sur::v4_store(out, sur::v4_mul(sur::v4_add(yl, yr), mono4));
                a0 += 4, a1 += 4, out += 4, b0 += 4, b1 += 4, c0 += 4, c1 += 4, dl += 4, dr += 4;
            }
        };
        // The frames whose comb input is all in the histories, the step of
        // four where it passes into the block (from a copy of both parts),
        // then the rest from the block itself.
        int32_t i = 0;
        const int32_t early = (D < n ? D : n) / 4;
        quads(0, early, past0, past1);
        i = 4 * early;
        if (i < D && i + 4 <= n) {
            float dl[4], dr[4];
            for (int32_t k = 0; k < 4; ++k) {
                dl[k] = i + k < D ? past0[i + k] : m0[i + k - D];
                dr[k] = i + k < D ? past1[i + k] : m1[i + k - D];
            }
            quads(i, 1, dl, dr);
            i += 4;
        }
        if (i < D) {
            for (; i < n; ++i) frame(i);  // a block shorter than the comb's first step
        } else {
            const int32_t late = (n - i) / 4;
            quads(i, late, m0 + i - D, m1 + i - D);
            i += 4 * late;
        }
        for (; i < n; ++i) frame(i);
    }
    for (int32_t i = 0; i < D; ++i) {
        past0[i] = m0[n - D + i];
        past1[i] = m1[n - D + i];
    }
}

#if SUR_NEON_LANES || defined(__SSE2__)
// Step 11, spk_mul_add2_neon, on four frames in lanes (the same products
// and sums lane by lane): p = p*g1 + m*g2, q = q*g1 + m*g2.
inline void mix_four(float* p, float* q, sur::v4 m, sur::v4 g1, sur::v4 g2) {
    const sur::v4 common = sur::v4_mul(m, g2);
    sur::v4_store(p, sur::v4_add(sur::v4_mul(sur::v4_load(p), g1), common));
    sur::v4_store(q, sur::v4_add(sur::v4_mul(sur::v4_load(q), g1), common));
}
#endif

// Step 11 over the block, four frames per vector where the target has four
// lanes (subnormals flushed as spk_mul_add2_neon flushes them).
void mix_main_and_bass(float* p, float* q, const float* m, float g1, float g2, int32_t n) {
    int32_t i = 0;
#if SUR_NEON_LANES || defined(__SSE2__)
    {
        sur::FlushSubnormals flush;
        const sur::v4 v1 = sur::v4_dup(g1), v2 = sur::v4_dup(g2);
        for (; i + 4 <= n; i += 4) mix_four(p + i, q + i, sur::v4_load(m + i), v1, v2);
    }
#endif
    if (i < n) spk_mul_add2_neon(p + i, q + i, m + i, g1, g2, n - i);
}

// Steps 9 to 11 in one pass: the mono sum through the 250 Hz low-pass, the
// harmonic generator on the result, and the harmonics mixed into both main
// channels (p, q) with the gains main and bass. The two recursions overlap;
// neither the low-passed signal nor the harmonics are kept (`out` holds the
// harmonics of the last n % 4 frames only). The recursions are scalar; the
// harmonics and the mix of four frames go in lanes, which in the block mode
// (subnormals flushed, scalar and vector alike) give the bits of the scalar
// generator and of spk_mul_add2_neon.
#if SUR_NEON_LANES || defined(__SSE2__)
// Four frames' scalars in lanes (AArch64: the first already in lane 0).
inline sur::v4 four(float a, float b, float c, float d) {
#if SUR_NEON_LANES && defined(__aarch64__)
    return sur::v4_set_inserts(a, b, c, d);
#else
    return sur::v4_set(a, b, c, d);
#endif
}
#endif

void bass_harmonics_and_mix(IirFilter* f, HarmonicGenerator* h, const float* in, float* out,
                            float* p, float* q, float main, float bass, int32_t n) {
    sur::ScalarSection lowpass(f);
    const float attack_c = h->attack_coefficient;
    const float release_c = h->release_coefficient;
    const float offset = h->offset;
    float envelope = h->envelope;
    int32_t i = 0;
#if SUR_NEON_LANES || defined(__SSE2__)
    // Four frames per step: the recursions frame by frame, then the four
    // harmonics (the same products, lane by lane) from the envelopes and
    // samples gathered into lanes, and their mix.
    const sur::v4 offset4 = sur::v4_dup(offset);
    const sur::v4 inverse4 = sur::v4_dup(sur::kHarmonicInverseFullScale);
    const sur::v4 main4 = sur::v4_dup(main), bass4 = sur::v4_dup(bass);
    for (; i + 4 <= n; i += 4) {
        const float h0 = lowpass.run(in[i + 0]) * kHarmonicInputGain;
        const float e0 = envelope = sur::follow_envelope(envelope, h0, attack_c, release_c);
        const float h1 = lowpass.run(in[i + 1]) * kHarmonicInputGain;
        const float e1 = envelope = sur::follow_envelope(envelope, h1, attack_c, release_c);
        const float h2 = lowpass.run(in[i + 2]) * kHarmonicInputGain;
        const float e2 = envelope = sur::follow_envelope(envelope, h2, attack_c, release_c);
        const float h3 = lowpass.run(in[i + 3]) * kHarmonicInputGain;
        const float e3 = envelope = sur::follow_envelope(envelope, h3, attack_c, release_c);
        const sur::v4 harmonics = sur::harmonic_of<sur::v4>(
            four(e0, e1, e2, e3), four(h0, h1, h2, h3), offset4, inverse4);
        mix_four(p + i, q + i, harmonics, main4, bass4);
    }
#endif
    const int32_t mixed = i;
    for (; i < n; ++i) {
        const float hx = lowpass.run(in[i]) * kHarmonicInputGain;
        envelope = sur::follow_envelope(envelope, hx, attack_c, release_c);
        out[i] = sur::harmonic_of(envelope, hx, offset);
    }
    lowpass.save(f);
    h->envelope = envelope;
    if (mixed < n) spk_mul_add2_neon(p + mixed, q + mixed, out + mixed, main, bass, n - mixed);
}

}  // namespace

extern "C" {

// Blocks X0..X5 from `out`: low band, then the middle band after the crossed
// feedback and comb, then the high band; X0/X1 end as low + high + 1.2 x middle.
SUR_API void spk_XT_pro(SpeakerEngine* e, const float* left, const float* right, float* out,
                        int32_t count) {
    const size_t stride = static_cast<size_t>(count);
    float* x0 = out;
    float* x2 = out + 2 * stride;
    float* x3 = out + 3 * stride;
    float* x4 = out + 4 * stride;
    float* x5 = out + 5 * stride;
    if (bands_fit(e, count)) {
        split_and_cross(e, left, right, out, count);
    } else {
        // The bands run over their own frame_length, not `count`.
        void (*band)(IirFilter*, const float*, float*, const float*, float*) =
            e->sample_rate >= 88200 ? spk_iir_filter_xttwochan_double : spk_iir_filter_xttwochan;
        band(e->band_low, left, x0, right, out + stride);
        band(e->band_mid, left, x2, right, x3);
        band(e->band_high, left, x4, right, x5);
        spk_xt_delay_filter(e->crossfeed_delay, x2, x3, count);
    }
    spk_add_neon(x0, x4, count);
    spk_delay_pro(e->comb_delay, x2, x4, count, 1);
    spk_delay_pro(e->comb_delay, x3, x5, count, 2);
    spk_add_mul3_neon(x0, kMiddleBandGain, count);
}

SUR_API void spk_surround_pro(SpeakerEngine* e, float* left, float* right) {
    const int32_t n = e->frame_length;
    const size_t stride = static_cast<size_t>(n);
    float* w = e->work;
    float* w2 = w + 2 * stride;
    float* w3 = w + 3 * stride;
    float* w4 = w + 4 * stride;
    float* w6 = w + 6 * stride;
    float* w7 = w + 7 * stride;
    float* w8 = w + 8 * stride;

    // Equalised pair (three order-2 sections in one skewed pass), then
    // mid/side widening.
    IirFilter* const eq[3] = {e->shelf_500, e->definition_shelf, e->highpass_40};
    if (!sur::speaker_front(eq, 3, e->side_peak, e->matrix_gain, e->space_gain, left, right, n)) {
        sur::cascade_twochan(eq, 3, left, right, w2, w3, n);
        spk_add_mul_neon(w2, w6, e->matrix_gain, n);
        spk_iir_filter(e->side_peak, w7, w4, n, 1);
        spk_mul_add1_neon(left, w2, e->space_gain, n);
    }

    // Crossover and crossed feedback into W2..W7, then the band mix and the
    // mono sum in one pass (the general XT stage where the comb is longer
    // than the block).
    if (bands_fit(e, n) && e->comb_delay->length <= n) {
        split_and_cross(e, left, right, w2, n);
        mix_bands_and_sum(e->comb_delay, w2, left, e->matrix_gain, n);
    } else {
        spk_XT_pro(e, left, right, w2, n);
        spk_add_mul2_neon(left, w2, e->matrix_gain, n);
    }

    // Bass harmonics of the low-passed mono sum, mixed into both channels.
    const float main = static_cast<float>(static_cast<double>(e->main_gain) * kMixScale);
    const float bass = static_cast<float>(static_cast<double>(e->bass_gain) * kMixScale);
    if (e->lowpass_250->frame_length == n && e->harmonics->frame_length == n) {
        bass_harmonics_and_mix(e->lowpass_250, e->harmonics, left, w8, w2, w3, main, bass, n);
    } else {
        spk_iir_filter(e->lowpass_250, left, right, n, 1);
        spk_harmonic_generation(e->harmonics, right, w8);
        mix_main_and_bass(w2, w3, w8, main, bass, n);
    }

    // spk_drc_limiter on W2, W3, then spk_MP_enhance into the two planes at
    // left, in one pass (the block runs in the mode both share); the limited
    // W2, W3 themselves are not needed.
    sur::limit_and_soft_clip_out(e->limiter, w2, w3, left, left + stride, kClipIn, kClipOut, n);
}

SUR_API void spk_surround_pro_in_out(SpeakerEngine* e, const int16_t* input, int16_t* output,
                                     int32_t count) {
    sur::run_block_entry(e, spk_surround_pro, input, output, count);
}

}  // extern "C"
