// Headphone engine: construction of the filter set and reflection geometry,
// release, and the three live controls.
#include "headphone/headphone_engine.h"

#include <math.h>
#include <string.h>

#include <array>

#include "base/float_mode.h"
#include "base/sur_alloc.h"
#include "filters/redesign.h"
#include "headphone/reflections.h"
#include "kernels/clear_states.h"
#include "kernels/pcm_block.h"
#include "kernels/state_tape.h"

namespace {

constexpr double kSpeedOfSound = 340.0;      // m/s
constexpr double kEarDistance = 0.2;         // m
constexpr float kSidePeakLift = 1.4962356f;  // +3.5 dB on the whole side peak

// Interaural delay in samples of a reflection arriving from `azimuth`: one
// sample spans the angle whose path difference across the head is the
// distance sound travels in one sample period.
int32_t interaural_samples(float azimuth, int32_t sample_rate) {
    const float degrees_per_sample = static_cast<float>(
        asin(kSpeedOfSound / sample_rate / kEarDistance) * 360.0 / 6.283185307179586);
    const float x = azimuth / degrees_per_sample;
    if (x > 0) return static_cast<int32_t>(static_cast<double>(x) + 1.0);
    const int32_t truncated = static_cast<int32_t>(x);
    return truncated < 0 ? -truncated : truncated;
}

constexpr int32_t kPathRoomBlocks = 4;

IirFilter* design_definition_shelf(const HeadphoneEngine* e, float gain_db) {
    return second_order_filter_design(nullptr, 2700.0f, e->sample_rate, gain_db, e->frame_length, 2,
                                      0.0f);
}

// Builds every signal object in the fixed order; false on the first failure
// (whatever was built stays in the record for headp_process_exit).
bool build_objects(HeadphoneEngine* e) {
    const int32_t rate = e->sample_rate;
    const int32_t frames = e->frame_length;
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        const sur::Reflection& r = sur::kReflections[i];
        e->reflection_allpass[i] = allpass_filter_init(e->reflection_allpass[i], 1, 0.7f);
        if (!e->reflection_allpass[i]) return false;
        const float path_ms = static_cast<float>(r.distance_m * 1000.0 / kSpeedOfSound);
        // A path longer than a block keeps room for kPathRoomBlocks blocks
        // behind its history, so the history moves back once in that many
        // blocks rather than on every block.
        e->reflection_delay[i] = sur::delay_init_room(path_ms, 1.0f, rate, frames, kPathRoomBlocks);
        if (!e->reflection_delay[i]) return false;
        // Built as a delay of N "milliseconds" so the buffer is comfortably
        // large (at least 32 samples per millisecond at supported rates),
        // then shortened to N samples.
        const int32_t n = interaural_samples(r.azimuth_deg, rate);
        e->interaural_delay[i] =
            delay_init(e->interaural_delay[i], static_cast<float>(n), 1.0f, rate);
        if (!e->interaural_delay[i]) return false;
        e->interaural_delay[i]->length = n;
    }
    e->crossfeed_delay = delay_init(e->crossfeed_delay, 0.12f, 0.63095737f, rate);
    if (!e->crossfeed_delay) return false;
    e->work = sur_calloc_array<float>(static_cast<long long>(frames) * HEADP_WORK_BLOCKS);
    if (!e->work) return false;

    e->band_low = bands_init(e->band_low, frames, rate, 0);
    if (!e->band_low) return false;
    e->band_mid = bands_init(e->band_mid, frames, rate, 1);
    if (!e->band_mid) return false;
    e->band_high = bands_init(e->band_high, frames, rate, 2);
    if (!e->band_high) return false;

    e->highpass_60 = filter_design(e->highpass_60, 60.0f, rate, frames, 2);
    if (!e->highpass_60) return false;
    e->lowpass_5500 = filter_design(e->lowpass_5500, 5500.0f, rate, frames, 0);
    if (!e->lowpass_5500) return false;
    e->lowpass_300 = filter_design(e->lowpass_300, 300.0f, rate, frames, 0);
    if (!e->lowpass_300) return false;
    e->shelf_200 = second_order_filter_design(e->shelf_200, 200.0f, rate, 7.5f, frames, 2, 0.0f);
    if (!e->shelf_200) return false;
    e->peak_7000 =
        second_order_filter_design(e->peak_7000, 7000.0f, rate, -6.0f, frames, 1, 3000.0f);
    if (!e->peak_7000) return false;
    e->shelf_300_a =
        second_order_filter_design(e->shelf_300_a, 300.0f, rate, 13.0f, frames, 2, 0.0f);
    if (!e->shelf_300_a) return false;
    e->definition_shelf = design_definition_shelf(e, e->definition_db);
    if (!e->definition_shelf) return false;
    e->side_peak = second_order_filter_design(e->side_peak, 125.0f, rate, 4.5f, frames, 1, 220.0f);
    if (!e->side_peak) return false;
    float* side_b = const_cast<float*>(e->side_peak->b);  // designed records own their arrays
    for (int k = 0; k < 3; ++k) side_b[k] = side_b[k] * kSidePeakLift;
    e->shelf_300_b =
        second_order_filter_design(e->shelf_300_b, 300.0f, rate, 6.0f, frames, 2, 0.0f);
    if (!e->shelf_300_b) return false;
    e->shelf_1500 =
        second_order_filter_design(e->shelf_1500, 1500.0f, rate, -6.0f, frames, 2, 0.0f);
    if (!e->shelf_1500) return false;
    e->shelf_300_c =
        second_order_filter_design(e->shelf_300_c, 300.0f, rate, -8.0f, frames, 2, 0.0f);
    if (!e->shelf_300_c) return false;
    e->shelf_800 = second_order_filter_design(e->shelf_800, 800.0f, rate, 8.0f, frames, 2, 0.0f);
    if (!e->shelf_800) return false;

    e->limiter = drc_limiter_init(e->limiter, -0.5f, rate);
    if (!e->limiter) return false;
    e->harmonics = harm_gener_init(e->harmonics, rate, frames);
    return e->harmonics != nullptr;
}

}  // namespace

// The recursive states a non-finite value would poison for good: the
// filters, the short feedback lines, the envelope and the limiter. (The long
// block delays only carry what these produced.)
bool engine_states_finite(const HeadphoneEngine* e) {
    for (const IirFilter* f : sur::engine_filters(e))
        if (!sur::state_finite(f)) return false;
    for (int i = 0; i < HEADP_REFLECTIONS; ++i)
        if (!sur::state_finite(e->reflection_allpass[i])) return false;
    return sur::state_finite(e->crossfeed_delay) && sur::state_finite(e->harmonics) &&
           sur::state_finite(e->limiter);
}

void engine_clear_states(HeadphoneEngine* e) {
    for (IirFilter* f : sur::engine_filters(e)) sur::clear_state(f);
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        sur::clear_state(e->reflection_delay[i]);
        sur::clear_state(e->interaural_delay[i]);
        sur::clear_state(e->reflection_allpass[i]);
    }
    sur::clear_state(e->crossfeed_delay);
    sur::clear_state(e->harmonics);
    sur::clear_state(e->limiter);
    if (e->work)
        memset(e->work, 0,
               static_cast<size_t>(e->frame_length) * HEADP_WORK_BLOCKS * sizeof(float));
}

extern "C" {

SUR_API HeadphoneEngine* headp_process_init(HeadphoneEngine* previous, int32_t sample_rate,
                                            int32_t channels, int32_t frame_length) {
    (void)previous;
    const sur::DesignFloatMode design_mode;
    // Every block needs at least one frame, and the work buffer's size must
    // be representable; neither depends on whether the stream is processed.
    if (frame_length < 1 || static_cast<unsigned long long>(frame_length) * HEADP_WORK_BLOCKS >
                                static_cast<size_t>(-1) / sizeof(float))
        return nullptr;
    HeadphoneEngine* e = static_cast<HeadphoneEngine*>(sur_calloc(sizeof(HeadphoneEngine)));
    if (!e) return nullptr;
    e->channels = channels;
    e->sample_rate = sample_rate;
    e->frame_length = frame_length;
    e->input_gain = 0.45f;
    e->space_gain = 0.7f;
    e->bass_gain = 1.7f;
    e->mid_gain = 0.5f;
    e->definition_db = 4.0f;
    e->reflection_gain = 0.8f;
    if (!sur::stream_is_active(sample_rate, channels)) return e;
    if (!build_objects(e)) {
        headp_process_exit(e);
        return nullptr;
    }
    return e;
}

SUR_API void headp_process_exit(HeadphoneEngine* e) {
    if (!e) return;
    for (IirFilter* f : sur::engine_filters(e)) iir_filter_free(f);
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) delay_free(e->reflection_delay[i]);
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) delay_free(e->interaural_delay[i]);
    delay_free(e->crossfeed_delay);
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) allpass_filter_exit(e->reflection_allpass[i]);
    drc_exit(e->limiter);
    harm_gener_exit(e->harmonics);
    sur_free(e->work);
    sur_free(e);
}

// The setters map a 0..1 control to dB and dB to a linear gain in double
// precision. A value whose gain or target is not finite would poison the
// recursive states for good, so it leaves the engine as it is.
SUR_API void headp_set_space(HeadphoneEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const float gain = static_cast<float>(pow(10.0, (10.0 * value - 8.0) / 20.0));
    if (isfinite(value) && isfinite(gain)) e->space_gain = gain;
}

SUR_API void headp_set_bass(HeadphoneEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const float gain = static_cast<float>(pow(10.0, (10.0 * value) / 20.0));
    if (isfinite(value) && isfinite(gain)) e->bass_gain = gain;
}

// Redesigns the 2700 Hz shelf once the target has moved more than 0.2 dB
// from the gain it was last designed with. The current shelf stays in place
// until its successor exists, so a failed redesign changes nothing.
SUR_API void headp_set_defintion(HeadphoneEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const double target = value * 8.0;
    const float target_db = static_cast<float>(target);
    if (!isfinite(target_db)) return;
    const float difference =
        static_cast<float>(fabs(target - static_cast<double>(e->definition_db)));
    if (!(static_cast<double>(difference) > 0.2)) return;
    IirFilter* shelf = design_definition_shelf(e, target_db);
    if (!shelf) return;
    if (!sur::coefficients_finite(shelf)) {  // a gain beyond the float range
        iir_filter_free(shelf);
        return;
    }
    iir_filter_free(e->definition_shelf);
    e->definition_shelf = shelf;
    e->definition_db = target_db;
}

}  // extern "C"

// headp_set_defintion without allocation: the same threshold and the same
// coefficients, written into the current shelf, whose state runs on.
void engine_set_definition_in_place(HeadphoneEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const double target = value * 8.0;
    const float target_db = static_cast<float>(target);
    if (!isfinite(target_db) || !e->definition_shelf) return;
    const float difference =
        static_cast<float>(fabs(target - static_cast<double>(e->definition_db)));
    if (!(static_cast<double>(difference) > 0.2)) return;
    if (sur::redesign_second_order(e->definition_shelf, 2700.0f, e->sample_rate, target_db, 2,
                                   0.0f))
        e->definition_db = target_db;
}

// Every state engine_clear_states clears, in one fixed order, the work
// blocks after W0/W1 (the caller refills W0/W1 before each run), and what
// the three controls set (their gains, the definition shelf's coefficients
// and gain), so that a restored engine is the saved one in every respect.
void engine_tape_states(HeadphoneEngine* e, sur::StateTape& t) {
    for (IirFilter* f : sur::engine_filters(e)) sur::tape(t, f);
    sur::tape_controls(t, e);
    for (int i = 0; i < HEADP_REFLECTIONS; ++i) {
        sur::tape(t, e->reflection_delay[i]);
        sur::tape(t, e->interaural_delay[i]);
        sur::tape(t, e->reflection_allpass[i]);
    }
    sur::tape(t, e->crossfeed_delay);
    sur::tape(t, e->harmonics);
    sur::tape(t, e->limiter);
    if (e->work)
        t.span(e->work + 2 * static_cast<size_t>(e->frame_length),
               static_cast<size_t>(e->frame_length) * (HEADP_WORK_BLOCKS - 2) * sizeof(float));
}
