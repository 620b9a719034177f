// Headphone engine, one block: mid/side equalisation, crossover with crossed
// feedback on the middle band, nine early reflections, tone chain, bass
// harmonics, limiter and soft clipper.
#include <string.h>

#include "dynamics/dynamics_fused.h"
#include "headphone/band_sum.h"
#include "headphone/front_pass.h"
#include "headphone/headphone_engine.h"
#include "headphone/reflection_bank.h"
#include "headphone/reflections.h"
#include "headphone/tone_chain.h"
#include "kernels/crossover_split.h"
#include "kernels/iir_kernels.h"
#include "kernels/mix_kernels.h"
#include "kernels/pcm_block.h"

namespace {

constexpr float kOutputScale = 0.21f;
constexpr float kClipIn = 2.4414063e-05f;  // nearest float to 1/40960
constexpr float kClipOut = 16384.0f;

}  // namespace

extern "C" {

SUR_API void XT_pro(HeadphoneEngine* e, const float* left, const float* right, float* base,
                    int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    void (*band)(IirFilter*, const float*, float*, const float*, float*) =
        e->sample_rate > 88199 ? iir_filter_xttwochan_double : iir_filter_xttwochan;
    band(e->band_low, left, base, right, base + stride);
    band(e->band_mid, left, base + 2 * stride, right, base + 3 * stride);
    band(e->band_high, left, base + 4 * stride, right, base + 5 * stride);
    xt_delay_filter(e->crossfeed_delay, base + 2 * stride, base + 3 * stride, n);
}

// Adds the nine reflections of the source pair to the destination pair.
// Scratch T0..T3: path-delayed pair, then its diffused form, then the
// interaural copies.
SUR_API void ER_pro(HeadphoneEngine* e, const float* source, float* destination, float* scratch,
                    int32_t n) {
    const size_t stride = static_cast<size_t>(n);
    const float* s_left = source;
    const float* s_right = source + stride;
    float* d_left = destination;
    float* d_right = destination + stride;
    float* t0 = scratch;
    float* t1 = scratch + stride;
    float* t2 = scratch + 2 * stride;
    float* t3 = scratch + 3 * stride;
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        const float g = sur::kReflections[i].gain;
        const bool from_right = sur::kReflections[i].azimuth_deg >= 0.0f;
        const float direct = 0.5f * g;
        const float diffused = static_cast<float>(static_cast<double>(g) * 0.6);
        DelayLine* path = e->reflection_delay[i];
        delay_pro(path, from_right ? s_right : s_left, t0, n, 1);
        delay_pro(path, from_right ? s_left : s_right, t1, n, 2);
        ap_filter_twochan(e->reflection_allpass[i], t0, t2, t1, t3, n);
        headp_mul_add4_neon(d_left, d_right, t0, direct, diffused, 1.5f, 0.5f, n);
        delay_pro(e->interaural_delay[i], t2, t1, n, 1);
        delay_pro(e->interaural_delay[i], t3, t0, n, 2);
        headp_mul_add2_neon(t0, d_left, t1, d_right, direct, n);
    }
}

namespace {

// The nine reflections into the cleared destination pair: through the fused
// bank, with W7 .. W21 as its scratch (W7 .. W10 are ER_pro's scratch
// blocks, W11 .. W21 otherwise unused), which starts its sums from zero in
// place of the clear, or cleared and through ER_pro when the bank cannot take
// the block.
void reflections(HeadphoneEngine* e, const float* source, float* destination, float* scratch,
                 int32_t n) {
    bool from_right[HEADP_REFLECTIONS];
    float direct[HEADP_REFLECTIONS], diffused[HEADP_REFLECTIONS];
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        const float g = sur::kReflections[i].gain;
        from_right[i] = sur::kReflections[i].azimuth_deg >= 0.0f;
        direct[i] = 0.5f * g;
        diffused[i] = static_cast<float>(static_cast<double>(g) * 0.6);
    }
    const int32_t scratch_blocks = HEADP_WORK_BLOCKS - 7;
    const int64_t floats = static_cast<int64_t>(scratch_blocks) * n;
    const int32_t capacity = floats > INT32_MAX ? INT32_MAX : static_cast<int32_t>(floats);
    const size_t stride = static_cast<size_t>(n);
    if (!sur::reflection_bank(e->reflection_delay, e->interaural_delay, e->reflection_allpass,
                              from_right, direct, diffused, source, source + stride, destination,
                              destination + stride, scratch, capacity, n, true)) {
        memset(destination, 0, 2 * stride * sizeof(float));
        ER_pro(e, source, destination, scratch, n);
    }
}

}  // namespace

SUR_API void surround_pro(HeadphoneEngine* e, float* left, float* right) {
    const int32_t n = e->frame_length;
    float* w = e->work;
    const size_t stride = static_cast<size_t>(n);
    float* w2 = w + 2 * stride;
    float* w3 = w + 3 * stride;
    float* w4 = w + 4 * stride;
    float* w5 = w + 5 * stride;
    float* w6 = w + 6 * stride;
    float* w7 = w + 7 * stride;
    float* w8 = w + 8 * stride;

    // Mid and side of the high-passed input through their sections, and
    // back to the pair, in one loop: W2 = 300 Hz low-pass of the mid (the
    // bass harmonics' source); (left, right) = mid*mid_gain +- side*space_gain.
    // W7 .. W10 as the loop's staging room.
    //
    // Crossover (W3 .. W8: low, middle, high pairs); the middle band through
    // the crossed comb, W3/W4 = low + middle + high, W5/W6 = 5500 Hz
    // low-pass of middle + high, which feeds the reflections. In single
    // precision all of it is one pass, and the high pair is never stored.
    //
    // With eight-lane vectors, in single precision, the front and the
    // crossover run in one loop, and the front's pair, which nothing after
    // the crossover reads, is never stored either.
    const bool fused = e->sample_rate <= 88199 && right == left + stride &&
                       sur::front_band_sum(
                           e->highpass_60, e->lowpass_300, e->shelf_200, e->peak_7000, e->side_peak,
                           e->input_gain, e->mid_gain, e->space_gain, left, right, w2, e->band_low,
                           e->band_mid, e->band_high, e->crossfeed_delay, e->lowpass_5500, w3, n);
    if (!fused) {
        sur::front_sections(e->highpass_60, e->lowpass_300, e->shelf_200, e->peak_7000,
                            e->side_peak, e->input_gain, e->mid_gain, e->space_gain, left, right,
                            w2, n, w7);
        if (e->sample_rate > 88199) {
            sur::crossover_split(e->band_low, e->band_mid, e->band_high, true, left, right, w3, n);
            sur::band_sum_lowpass(e->crossfeed_delay, e->lowpass_5500, w3, w4, w5, w6, w7, w8, n);
        } else {
            sur::crossover_band_sum(e->band_low, e->band_mid, e->band_high, e->crossfeed_delay,
                                    e->lowpass_5500, left, right, w3, n);
        }
    }
    reflections(e, w5, left, w7, n);

    // Reflections mixed in, the six tone shelves in one skewed pass, then
    // the output scale and the bass harmonics of W2 (formed in the same
    // pass, or into W7 when it cannot run), W3/W4 in place; W7 .. W9 as the
    // pass's staging room.
    IirFilter* const tone[6] = {e->shelf_300_a, e->definition_shelf, e->shelf_300_b,
                                e->shelf_1500,  e->shelf_300_c,      e->shelf_800};
    sur::tone_chain_harmonics(tone, 6, w3, w4, left, right, e->reflection_gain, e->harmonics, w2,
                              w7, kOutputScale, e->bass_gain, n, w7);

    // drc_limiter on W3, W4, then MP_enhance into the two planes at left,
    // in one pass; nothing reads the limited pair, so it is not stored.
    sur::limit_and_soft_clip_out(e->limiter, w3, w4, left, left + stride, kClipIn, kClipOut, n);
}

SUR_API void headp_surround_pro_in_out(HeadphoneEngine* e, const int16_t* input, int16_t* output,
                                       int32_t count) {
    sur::run_block_entry(e, surround_pro, input, output, count);
}

}  // extern "C"
