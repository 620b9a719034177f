// Output limiter, cubic soft clipper and bass harmonic generator.
#ifndef SUR_DYNAMICS_H
#define SUR_DYNAMICS_H

#include <stdint.h>

#include "quorl_surround.h"

#ifdef __cplusplus
extern "C" {
#endif

// Levels are log10(magnitude) - log10(32768): 0 at full scale, 1 per 20 dB.
typedef struct DrcLimiter {
    int32_t sample_rate;        // Hz
    float threshold;            // log-amplitude units
    float knee_width;           // full knee width, log-amplitude units
    float attack_time;          // s
    float release_time;         // s
    float attack_coefficient;   // pole of the attack smoother
    float release_coefficient;  // pole of the peak-hold release
    float release_state;        // gain reduction after peak hold and release
    float attack_state;         // gain reduction applied
} DrcLimiter;

typedef struct HarmonicGenerator {
    int32_t frame_length;       // samples per call
    int32_t sample_rate;        // Hz
    float attack_coefficient;   // envelope pole while rising (0.1 ms)
    float release_coefficient;  // envelope pole while falling (1 ms)
    float envelope;             // 16-bit sample scale
    float offset;               // subtracted from envelope/32768
} HarmonicGenerator;

/** Stereo-linked limiter, knee width 0.45 (headphone engine). */
SUR_API DrcLimiter* drc_limiter_init(DrcLimiter* previous, float threshold_db,
                                     int32_t sample_rate);
/** The same with knee width 0.5 (speaker engine). */
SUR_API DrcLimiter* spk_drc_limiter_init(DrcLimiter* previous,
                                         float threshold_db,
                                         int32_t sample_rate);
/** Limits `count` samples of both channels in place; count < 1 does nothing. */
SUR_API void drc_limiter(DrcLimiter* limiter, float* left, float* right,
                         int32_t count);
SUR_API void spk_drc_limiter(DrcLimiter* limiter, float* left, float* right,
                             int32_t count);
SUR_API void drc_exit(DrcLimiter* limiter);
SUR_API void spk_drc_exit(DrcLimiter* limiter);

/** Cubic soft clip of two planar channels (the second `count` floats after
 *  the first): out = scale_out * x * (3 - x*x), x = clamp(in*scale_in, +-1). */
SUR_API void MP_enhance(float* out, const float* in, float scale_in,
                        float scale_out, int32_t count);
SUR_API void spk_MP_enhance(float* out, const float* in, float scale_in,
                            float scale_out, int32_t count);

SUR_API HarmonicGenerator* harm_gener_init(HarmonicGenerator* previous,
                                           int32_t sample_rate,
                                           int32_t frame_length);
SUR_API HarmonicGenerator* spk_harm_gener_init(HarmonicGenerator* previous,
                                               int32_t sample_rate,
                                               int32_t frame_length);
/** frame_length samples from `in` to `out` (may alias). */
SUR_API void harmonic_generation(HarmonicGenerator* generator, const float* in,
                                 float* out);
/** The same with an input gain of 1.1885. */
SUR_API void spk_harmonic_generation(HarmonicGenerator* generator,
                                     const float* in, float* out);
SUR_API void harm_gener_exit(HarmonicGenerator* generator);
SUR_API void spk_harm_gener_exit(HarmonicGenerator* generator);

#ifdef __cplusplus
}
#endif

#endif
