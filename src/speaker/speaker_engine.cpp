// Speaker engine: construction, release in a fixed order, and the three
// live controls.
#include "speaker/speaker_engine.h"

#include <math.h>
#include <string.h>

#include <array>

#include "base/float_mode.h"
#include "base/sur_alloc.h"
#include "filters/redesign.h"
#include "kernels/clear_states.h"
#include "kernels/pcm_block.h"
#include "kernels/state_tape.h"

namespace {

IirFilter* design_definition_shelf(const SpeakerEngine* e, float gain_db) {
    return spk_first_order_hf_shelving_design(nullptr, 8000.0f, e->sample_rate, gain_db,
                                              e->frame_length, 2);
}

// Builds every signal object in the fixed order; false on the first failure
// (whatever was built stays in the record for the release routine).
bool build_objects(SpeakerEngine* e) {
    const int32_t rate = e->sample_rate;
    const int32_t frames = e->frame_length;
    e->crossfeed_delay = spk_delay_init(e->crossfeed_delay, 0.068f, 0.72443599f, rate);
    if (!e->crossfeed_delay) return false;
    e->comb_delay = spk_delay_init(e->comb_delay, 0.136f, 0.543327f, rate);
    if (!e->comb_delay) return false;
    e->work = sur_calloc_array<float>(static_cast<long long>(frames) * SPK_WORK_BLOCKS);
    if (!e->work) return false;
    e->band_low = spk_bands_init(e->band_low, frames, rate, 0);
    if (!e->band_low) return false;
    e->band_mid = spk_bands_init(e->band_mid, frames, rate, 1);
    if (!e->band_mid) return false;
    e->band_high = spk_bands_init(e->band_high, frames, rate, 2);
    if (!e->band_high) return false;
    e->highpass_40 = spk_filter_design(e->highpass_40, 40.0f, rate, frames, 2);
    if (!e->highpass_40) return false;
    e->lowpass_250 = spk_filter_design(e->lowpass_250, 250.0f, rate, frames, 0);
    if (!e->lowpass_250) return false;
    e->side_peak =
        spk_second_order_filter_design(e->side_peak, 600.0f, rate, -5.0f, frames, 1, 400.0f);
    if (!e->side_peak) return false;
    e->shelf_500 = spk_first_order_hf_shelving_design(e->shelf_500, 500.0f, rate, 12.0f, frames, 2);
    if (!e->shelf_500) return false;
    e->definition_shelf = design_definition_shelf(e, e->definition_db);
    if (!e->definition_shelf) return false;
    e->limiter = spk_drc_limiter_init(e->limiter, -0.5f, rate);
    if (!e->limiter) return false;
    e->harmonics = spk_harm_gener_init(e->harmonics, rate, frames);
    return e->harmonics != nullptr;
}

}  // namespace

// The recursive states a non-finite value would poison for good: the
// filters, the short feedback lines, the envelope and the limiter. (The long
// block delays only carry what these produced.)
bool engine_states_finite(const SpeakerEngine* e) {
    for (const IirFilter* f : sur::engine_filters(e))
        if (!sur::state_finite(f)) return false;
    return sur::state_finite(e->crossfeed_delay) && sur::state_finite(e->comb_delay) &&
           sur::state_finite(e->harmonics) && sur::state_finite(e->limiter);
}

void engine_clear_states(SpeakerEngine* e) {
    for (IirFilter* f : sur::engine_filters(e)) sur::clear_state(f);
    sur::clear_state(e->crossfeed_delay);
    sur::clear_state(e->comb_delay);
    sur::clear_state(e->harmonics);
    sur::clear_state(e->limiter);
    if (e->work)
        memset(e->work, 0, static_cast<size_t>(e->frame_length) * SPK_WORK_BLOCKS * sizeof(float));
}

extern "C" {

SUR_API SpeakerEngine* spk_process_init(SpeakerEngine* previous, int32_t sample_rate,
                                        int32_t channels, int32_t frame_length) {
    (void)previous;
    const sur::DesignFloatMode design_mode;
    // Every block needs at least one frame, and the work buffer's size must
    // be representable; neither depends on whether the stream is processed.
    if (frame_length < 1 || static_cast<unsigned long long>(frame_length) * SPK_WORK_BLOCKS >
                                static_cast<size_t>(-1) / sizeof(float))
        return nullptr;
    SpeakerEngine* e = static_cast<SpeakerEngine*>(spk_sur_calloc(sizeof(SpeakerEngine)));
    if (!e) return nullptr;
    e->channels = channels;
    e->sample_rate = sample_rate;
    e->frame_length = frame_length;
    e->matrix_gain = 0.4f;
    e->space_gain = 0.35f;
    e->bass_gain = 1.7f;
    e->main_gain = 0.5f;
    e->definition_db = 3.0f;
    if (!sur::stream_is_active(sample_rate, channels)) return e;
    if (!build_objects(e)) {
        spk_process_exit(e);
        return nullptr;
    }
    return e;
}

SUR_API void spk_process_exit(SpeakerEngine* e) {
    if (!e) return;
    spk_delay_free(e->crossfeed_delay);
    e->crossfeed_delay = nullptr;
    spk_delay_free(e->comb_delay);
    e->comb_delay = nullptr;
    for (IirFilter** f : sur::engine_filter_slots(e)) {
        spk_iir_filter_free(*f);
        *f = nullptr;
    }
    spk_drc_exit(e->limiter);
    e->limiter = nullptr;
    spk_harm_gener_exit(e->harmonics);
    e->harmonics = nullptr;
    spk_sur_free(e->work);
    e->work = nullptr;
    spk_sur_free(e);
}

// Controls map to dB and to a linear gain in double precision; a value
// whose gain or target is not finite leaves the engine as it is.
SUR_API void spk_set_space(SpeakerEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const float gain = static_cast<float>(pow(10.0, (10.0 * value - 17.0) / 20.0));
    if (isfinite(value) && isfinite(gain)) e->space_gain = gain;
}

SUR_API void spk_set_bass(SpeakerEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const float gain = static_cast<float>(pow(10.0, (value * 10.0) / 20.0));
    if (isfinite(value) && isfinite(gain)) e->bass_gain = gain;
}

// Rebuilds the 8000 Hz shelf when the target moves more than 0.2 dB from
// the current gain. The current shelf stays until its successor exists, so
// a failed rebuild leaves the engine unchanged.
SUR_API void spk_set_defintion(SpeakerEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const double target = 5.0 * value;
    const float target_db = static_cast<float>(target);
    if (!isfinite(target_db)) return;
    if (fabs(target - static_cast<double>(e->definition_db)) <= 0.2) return;
    IirFilter* shelf = design_definition_shelf(e, target_db);
    if (!shelf) return;
    if (!sur::coefficients_finite(shelf)) {  // a gain beyond the float range
        spk_iir_filter_free(shelf);
        return;
    }
    spk_iir_filter_free(e->definition_shelf);
    e->definition_shelf = shelf;
    e->definition_db = target_db;
}

}  // extern "C"

// spk_set_defintion without allocation: the same threshold and the same
// coefficients, written into the current shelf, whose state runs on.
void engine_set_definition_in_place(SpeakerEngine* e, double value) {
    const sur::DesignFloatMode design_mode;
    const double target = 5.0 * value;
    const float target_db = static_cast<float>(target);
    if (!isfinite(target_db) || !e->definition_shelf) return;
    if (fabs(target - static_cast<double>(e->definition_db)) <= 0.2) return;
    if (sur::redesign_first_order_shelf(e->definition_shelf, 8000.0f, e->sample_rate, target_db, 2))
        e->definition_db = target_db;
}

// Every state engine_clear_states clears, in one fixed order, the work
// blocks after W0/W1 (the caller refills W0/W1 before each run), and what
// the three controls set (their gains, the definition shelf's coefficients
// and gain), so that a restored engine is the saved one in every respect.
void engine_tape_states(SpeakerEngine* e, sur::StateTape& t) {
    for (IirFilter* f : sur::engine_filters(e)) sur::tape(t, f);
    sur::tape_controls(t, e);
    sur::tape(t, e->crossfeed_delay);
    sur::tape(t, e->comb_delay);
    sur::tape(t, e->harmonics);
    sur::tape(t, e->limiter);
    if (e->work)
        t.span(e->work + 2 * static_cast<size_t>(e->frame_length),
               static_cast<size_t>(e->frame_length) * (SPK_WORK_BLOCKS - 2) * sizeof(float));
}
