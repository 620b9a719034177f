// One sample of the harmonic generator, written once for the generator's
// own loop and the engines' passes that form the harmonics on the way: the
// envelope follows |x| (attack while it rises, release while it falls), and
// the sample is scaled by envelope/32768 - offset. Runs in the caller's mode.
#ifndef SUR_HARMONIC_STEP_H
#define SUR_HARMONIC_STEP_H

#include <math.h>

namespace sur {

constexpr float kHarmonicInverseFullScale = 3.0517578e-05f;  // 1/32768 exactly

// The envelope after sample x. Both updates are formed and one is chosen,
// so no branch depends on the signal.
inline float follow_envelope(float envelope, float x, float attack, float release) {
    const float a = fabsf(x);
    const float rising = a - (a - envelope) * attack;
    const float falling = a + (envelope - a) * release;
    return a > envelope ? rising : falling;
}

// The harmonic of sample x under the envelope that sample left.
inline float harmonic_of(float envelope, float x, float offset) {
    return (envelope * kHarmonicInverseFullScale - offset) * x;
}

}  // namespace sur

#endif
