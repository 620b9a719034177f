// Bass harmonic generator: each sample is multiplied by a gain that follows
// the signal's own envelope, which adds harmonics of the bass.
#include <math.h>

#include "base/sur_alloc.h"
#include "dynamics/dynamics.h"
#include "dynamics/harmonic_step.h"

namespace sur {
void release_dynamics_record(void* record);  // limiter.cpp
}

namespace {

const float kSpeakerInputGain = 1.1885f;

HarmonicGenerator* build_generator(int32_t sample_rate, int32_t frame_length) {
    HarmonicGenerator* h = sur_calloc_array<HarmonicGenerator>(1);
    if (h == nullptr) return nullptr;
    h->frame_length = frame_length;
    h->sample_rate = sample_rate;
    const double rate = static_cast<double>(sample_rate);
    // Time constants 0.1 ms (rising) and 1 ms (falling).
    h->attack_coefficient = static_cast<float>(1.0 - 1.0 / (rate * 0.0001));
    h->release_coefficient = static_cast<float>(1.0 - 1.0 / (rate * 0.001));
    h->envelope = 0.0f;
    h->offset = 1.372461f;  // 10^(2.75/20)
    return h;
}

// out = (envelope/32768 - offset) * x, with x = in * input_gain when
// scaled; the envelope is updated first and used for the sample that moved it.
template <bool kScaled>
void generate(HarmonicGenerator* h, const float* in, float* out) {
    const int32_t n = h->frame_length;
    if (n <= 0) return;
    const float attack_c = h->attack_coefficient;
    const float release_c = h->release_coefficient;
    const float offset = h->offset;
    float envelope = h->envelope;
    for (int32_t i = 0; i < n; ++i) {
        const float x = kScaled ? in[i] * kSpeakerInputGain : in[i];
        envelope = sur::follow_envelope(envelope, x, attack_c, release_c);
        out[i] = sur::harmonic_of(envelope, x, offset);
    }
    h->envelope = envelope;
}

}  // namespace

extern "C" {

SUR_API HarmonicGenerator* harm_gener_init(HarmonicGenerator* previous, int32_t sample_rate,
                                           int32_t frame_length) {
    (void)previous;
    return build_generator(sample_rate, frame_length);
}
SUR_API HarmonicGenerator* spk_harm_gener_init(HarmonicGenerator* previous, int32_t sample_rate,
                                               int32_t frame_length) {
    (void)previous;
    return build_generator(sample_rate, frame_length);
}

SUR_API void harmonic_generation(HarmonicGenerator* generator, const float* in, float* out) {
    generate<false>(generator, in, out);
}
SUR_API void spk_harmonic_generation(HarmonicGenerator* generator, const float* in, float* out) {
    generate<true>(generator, in, out);
}

SUR_API void harm_gener_exit(HarmonicGenerator* generator) {
    sur::release_dynamics_record(generator);
}
SUR_API void spk_harm_gener_exit(HarmonicGenerator* generator) {
    sur::release_dynamics_record(generator);
}
}
