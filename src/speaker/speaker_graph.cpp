// Speaker engine, one block: equalisation, mid/side widening, crossover with
// crossed feedback and comb on the middle band, bass harmonics, limiter and
// soft clipper.
#include "api/pcm_block.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"
#include "speaker/speaker_engine.h"

namespace {

constexpr float kMiddleBandGain = 1.2f;
constexpr double kMixScale = 0.72;
constexpr float kClipIn = 2.4414063e-05f;  // nearest float to 1/40960
constexpr float kClipOut = 16384.0f;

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
    void (*band)(IirFilter*, const float*, float*, const float*, float*) =
        e->sample_rate >= 88200 ? spk_iir_filter_xttwochan_double : spk_iir_filter_xttwochan;
    band(e->band_low, left, x0, right, out + stride);
    band(e->band_mid, left, x2, right, x3);
    band(e->band_high, left, x4, right, x5);
    spk_xt_delay_filter(e->crossfeed_delay, x2, x3, count);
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
    float* w5 = w + 5 * stride;
    float* w6 = w + 6 * stride;
    float* w7 = w + 7 * stride;
    float* w8 = w + 8 * stride;

    // Equalised pair, then mid/side widening.
    spk_iir_filter_twochan(e->shelf_500, left, w2, right, w3);
    spk_iir_filter_twochan(e->definition_shelf, w2, w4, w3, w5);
    spk_iir_filter_twochan(e->highpass_40, w4, w2, w5, w3);
    spk_add_mul_neon(w2, w6, e->matrix_gain, n);
    spk_iir_filter(e->side_peak, w7, w4, n, 1);
    spk_mul_add1_neon(left, w2, e->space_gain, n);

    spk_XT_pro(e, left, right, w2, n);

    // Bass harmonics of the low-passed mono sum, mixed into both channels.
    spk_add_mul2_neon(left, w2, e->matrix_gain, n);
    spk_iir_filter(e->lowpass_250, left, right, n, 1);
    spk_harmonic_generation(e->harmonics, right, w8);
    const float main = static_cast<float>(static_cast<double>(e->main_gain) * kMixScale);
    const float bass = static_cast<float>(static_cast<double>(e->bass_gain) * kMixScale);
    spk_mul_add2_neon(w2, w3, w8, main, bass, n);

    spk_drc_limiter(e->limiter, w2, w3, n);
    spk_MP_enhance(left, w2, kClipIn, kClipOut, n);
}

SUR_API void spk_surround_pro_in_out(SpeakerEngine* e, const int16_t* input, int16_t* output,
                                     int32_t count) {
    sur::run_block_entry(e, spk_surround_pro, input, output, count);
}

}  // extern "C"
