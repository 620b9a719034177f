/*
 * Runs the headphone and speaker signal graphs one kernel call at a time over planes of
 * frame_length floats. Filter states, delay lines and gains all live in the engine passed in, so a
 * run changes that engine and a comparison needs a second one. The block entries hand a graph to
 * sur::run_block_entry, and the headphone graph uses one helper for the crossover and one for the
 * reflections. Intermediate planes sit in the engine's work buffer and are reused, so the order of
 * the calls matters.
 */
#include "support/reference_graphs.h"

#include <string.h>

#include "kernels/pcm_block.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"

namespace refgraph {
namespace {

// Reflection gains and whether each arrives from the right (azimuth >= 0).
const float kGain[9] = {0.4086125f,  0.6461213f,   0.07622296f, 0.5662546f, 0.9f,
                        0.08794394f, 0.025125846f, 0.02843752f, 0.01981306f};
const bool kRight[9] = {false, false, true, false, false, true, false, false, true};

// Fills six planes from base: low, middle and high band, left before right, then runs the crossed
// delay in place on the middle pair. From 88200 Hz up the band records hold double coefficients
// only, so the kernel has to follow the rate.
void xt(HeadphoneEngine* e, const float* l, const float* r, float* base, int32_t n) {
    auto band = e->sample_rate > 88199 ? iir_filter_xttwochan_double : iir_filter_xttwochan;
    band(e->band_low, l, base, r, base + n);
    band(e->band_mid, l, base + 2 * n, r, base + 3 * n);
    band(e->band_high, l, base + 4 * n, r, base + 5 * n);
    xt_delay_filter(e->crossfeed_delay, base + 2 * n, base + 3 * n, n);
}

// Adds nine reflections to d and d + n, which the caller must clear first. t needs four planes;
// called with w7, they end at work + 11 * n.
void er(HeadphoneEngine* e, const float* s, float* d, float* t, int32_t n) {
    for (int i = 0; i < 9; ++i) {
        const float a = 0.5f * kGain[i];
        // For gain 0.9, a is 0.45 and b is 0.54. The product is formed in double and rounded once,
        // since a float product could differ in the last bit.
        const float b = static_cast<float>(static_cast<double>(kGain[i]) * 0.6);
        delay_pro(e->reflection_delay[i], kRight[i] ? s + n : s, t, n, 1);
        delay_pro(e->reflection_delay[i], kRight[i] ? s : s + n, t + n, n, 2);
        ap_filter_twochan(e->reflection_allpass[i], t, t + 2 * n, t + n, t + 3 * n, n);
        // Must run before the interaural delays, which overwrite t and t + n with the delayed
        // opposite channels.
        headp_mul_add4_neon(d, d + n, t, a, b, 1.5f, 0.5f, n);
        delay_pro(e->interaural_delay[i], t + 2 * n, t + n, n, 1);
        delay_pro(e->interaural_delay[i], t + 3 * n, t, n, 2);
        headp_mul_add2_neon(t, d, t + n, d + n, a, n);
    }
}

}  // namespace

// w1 must equal w0 + n, because er() puts its right output at d + n with d = w0.
void headphone(HeadphoneEngine* e, float* w0, float* w1) {
    const int32_t n = e->frame_length;
    float* w = e->work;
    float *w2 = w + 2 * n, *w3 = w + 3 * n, *w4 = w + 4 * n, *w5 = w + 5 * n, *w6 = w + 6 * n,
          *w7 = w + 7 * n, *w8 = w + 8 * n;
    headp_mul_neon(w0, w3, w1, w4, e->input_gain, n);
    iir_filter_twochan(e->highpass_60, w3, w5, w4, w6);
    headp_add_neon(w5, w3, w6, w4, n);
    iir_filter(e->lowpass_300, w3, w7, n, 1);
    // The harmonics stay in w2 until the bass mix near the end, so no step between may use that
    // plane.
    harmonic_generation(e->harmonics, w7, w2);
    iir_filter(e->shelf_200, w3, w8, n, 1);
    iir_filter(e->peak_7000, w8, w7, n, 1);
    iir_filter(e->side_peak, w4, w8, n, 1);
    headp_mul_add_neon(w7, w0, w8, w1, e->mid_gain, e->space_gain, n);
    xt(e, w0, w1, w3, n);
    // The crossover has read its input by now, and er() accumulates into these two planes.
    memset(w0, 0, sizeof(float) * n);
    memset(w1, 0, sizeof(float) * n);
    headp_add3_neon(w3, w4, w5, w6, w7, w8, n);
    iir_filter_twochan(e->lowpass_5500, w7, w5, w8, w6);
    er(e, w5, w0, w7, n);
    headp_mul_add2_neon(w0, w3, w1, w4, e->reflection_gain, n);
    iir_filter_twochan(e->shelf_300_a, w3, w5, w4, w6);
    iir_filter_twochan(e->definition_shelf, w5, w3, w6, w4);
    iir_filter_twochan(e->shelf_300_b, w3, w7, w4, w8);
    iir_filter_twochan(e->shelf_1500, w7, w3, w8, w4);
    iir_filter_twochan(e->shelf_300_c, w3, w7, w4, w8);
    iir_filter_twochan(e->shelf_800, w7, w3, w8, w4);
    headp_mul_add3_neon(w3, w4, w2, 0.21f, e->bass_gain, n);
    drc_limiter(e->limiter, w3, w4, n);
    MP_enhance(w0, w3, 2.4414063e-05f, 16384.0f, n);
}

void speaker(SpeakerEngine* e, float* w0, float* w1) {
    const int32_t n = e->frame_length;
    float* w = e->work;
    float *w2 = w + 2 * n, *w3 = w + 3 * n, *w4 = w + 4 * n, *w5 = w + 5 * n, *w6 = w + 6 * n,
          *w7 = w + 7 * n, *w8 = w + 8 * n;
    spk_iir_filter_twochan(e->shelf_500, w0, w2, w1, w3);
    spk_iir_filter_twochan(e->definition_shelf, w2, w4, w3, w5);
    spk_iir_filter_twochan(e->highpass_40, w4, w2, w5, w3);
    spk_add_mul_neon(w2, w6, e->matrix_gain, n);
    spk_iir_filter(e->side_peak, w7, w4, n, 1);
    spk_mul_add1_neon(w0, w2, e->space_gain, n);
    // Crossover, crossed feedback and comb on the middle band.
    auto band =
        e->sample_rate >= 88200 ? spk_iir_filter_xttwochan_double : spk_iir_filter_xttwochan;
    band(e->band_low, w0, w2, w1, w3);
    band(e->band_mid, w0, w4, w1, w5);
    band(e->band_high, w0, w6, w1, w7);
    spk_xt_delay_filter(e->crossfeed_delay, w4, w5, n);
    spk_add_neon(w2, w6, n);
    spk_delay_pro(e->comb_delay, w4, w6, n, 1);
    spk_delay_pro(e->comb_delay, w5, w7, n, 2);
    spk_add_mul3_neon(w2, 1.2f, n);
    // Bass and dynamics.
    spk_add_mul2_neon(w0, w2, e->matrix_gain, n);
    // The bands have already taken the right channel out of w1, so it can hold the lowpassed
    // signal.
    spk_iir_filter(e->lowpass_250, w0, w1, n, 1);
    spk_harmonic_generation(e->harmonics, w1, w8);
    const float gm = static_cast<float>(static_cast<double>(e->main_gain) * 0.72);
    const float gb = static_cast<float>(static_cast<double>(e->bass_gain) * 0.72);
    spk_mul_add2_neon(w2, w3, w8, gm, gb, n);
    spk_drc_limiter(e->limiter, w2, w3, n);
    spk_MP_enhance(w0, w2, 2.4414063e-05f, 16384.0f, n);
}

// count is in interleaved samples, two per frame.
void headphone_in_out(HeadphoneEngine* e, const int16_t* in, int16_t* out, int32_t count) {
    sur::run_block_entry(e, headphone, in, out, count);
}

void speaker_in_out(SpeakerEngine* e, const int16_t* in, int16_t* out, int32_t count) {
    sur::run_block_entry(e, speaker, in, out, count);
}

}  // namespace refgraph
