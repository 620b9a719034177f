// Stereo-linked feed-forward peak limiter in the log-amplitude domain, and
// the release routine shared by the limiter and harmonic generator records.
#include <math.h>

#include "api/sur_alloc.h"
#include "dynamics/det_math.h"
#include "dynamics/dynamics.h"

namespace sur {

// The release routine of every dynamics record (limiter and harmonic
// generator): both are single blocks from sur_calloc.
void release_dynamics_record(void* record) { sur_free(record); }

}  // namespace sur

namespace {

const double kLog10FullScale = 4.515449934959718;  // log10(32768)
const float kLevelFloor = 2.2250739e-38f;          // keeps log10 finite on silence

DrcLimiter* build_limiter(float threshold_db, int32_t sample_rate, float knee_width) {
    DrcLimiter* d = sur_calloc_array<DrcLimiter>(1);
    if (d == nullptr) return nullptr;
    d->sample_rate = sample_rate;
    // At 88200 Hz and above the threshold sits 0.8 dB lower, computed in double.
    if (sample_rate >= 88200)
        d->threshold = static_cast<float>((static_cast<double>(threshold_db) - 0.8) / 20.0);
    else
        d->threshold = threshold_db / 20.0f;
    d->knee_width = knee_width;
    d->attack_time = 0.0002f;
    d->release_time = 0.06f;
    const float rate = static_cast<float>(sample_rate);
    // The exponents are single precision (-5000 = -1/attack_time), exp double.
    d->attack_coefficient = static_cast<float>(exp(static_cast<double>(-5000.0f / rate)));
    d->release_coefficient =
        static_cast<float>(exp(static_cast<double>((-1.0f / d->release_time) / rate)));
    d->release_state = 0.0f;
    d->attack_state = 0.0f;
    return d;
}

void limit_block(DrcLimiter* d, float* left, float* right, int32_t count) {
    if (count <= 0) return;
    const float threshold = d->threshold;
    const float knee = d->knee_width;
    const float base = threshold - 0.5f * knee;
    const float inverse = 1.0f / (knee + knee);
    const float release_c = d->release_coefficient;
    const float attack_c = d->attack_coefficient;
    float release = d->release_state;
    float attack = d->attack_state;
    for (int32_t i = 0; i < count; ++i) {
        const float a = fabsf(left[i]);
        const float b = fabsf(right[i]);
        const float peak = (a > b ? a : b) + kLevelFloor;
        // log10 and 10^x in double precision through the library's own
        // routines: as accurate as the C library's, much faster, and the
        // same bits on every target.
        const float level = static_cast<float>(sur::sur_log10(static_cast<double>(peak)) - kLog10FullScale);
        const float over = level - threshold;
        // Unlimited ratio with a quadratic knee centred on the threshold.
        float g;
        if (2.0f * over < -knee) {
            g = 0.0f;
        } else if (2.0f * over <= knee) {
            const float k = level - base;
            g = (k * k) * inverse;
        } else {
            g = over;
        }
        // Peak hold with exponential release, then the attack smoother.
        if (g > release)
            release = g;
        else
            release = g + (release - g) * release_c;
        attack = release + (attack - release) * attack_c;
        const float gain = static_cast<float>(sur::sur_exp10(-static_cast<double>(attack)));
        left[i] = left[i] * gain;
        right[i] = right[i] * gain;
    }
    d->release_state = release;
    d->attack_state = attack;
}

}  // namespace

extern "C" {

SUR_API DrcLimiter* drc_limiter_init(DrcLimiter* previous, float threshold_db,
                                     int32_t sample_rate) {
    (void)previous;
    return build_limiter(threshold_db, sample_rate, 0.45f);
}
SUR_API DrcLimiter* spk_drc_limiter_init(DrcLimiter* previous, float threshold_db,
                                         int32_t sample_rate) {
    (void)previous;
    return build_limiter(threshold_db, sample_rate, 0.5f);
}

SUR_API void drc_limiter(DrcLimiter* limiter, float* left, float* right, int32_t count) {
    limit_block(limiter, left, right, count);
}
SUR_API void spk_drc_limiter(DrcLimiter* limiter, float* left, float* right, int32_t count) {
    limit_block(limiter, left, right, count);
}

SUR_API void drc_exit(DrcLimiter* limiter) { sur::release_dynamics_record(limiter); }
SUR_API void spk_drc_exit(DrcLimiter* limiter) { sur::release_dynamics_record(limiter); }
}
