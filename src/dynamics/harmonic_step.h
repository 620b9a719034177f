// One sample of the harmonic generator, written once for the generator's
// own loop and the engines' passes that form the harmonics on the way: the
// envelope follows |x| (attack while it rises, release while it falls), and
// the sample is scaled by envelope/32768 - offset. Runs in the caller's mode.
#ifndef SUR_HARMONIC_STEP_H
#define SUR_HARMONIC_STEP_H

#include <math.h>

#include "base/lane_math.h"

namespace sur {

constexpr float kHarmonicInverseFullScale = 3.0517578e-05f;  // 1/32768 exactly

// The envelope after sample x. Both updates are formed and one is chosen,
// so no branch depends on the signal.
inline float follow_envelope(float envelope, float x, float attack, float release) {
    const float a = fabsf(x);
#if defined(__aarch64__)
    // AArch64: the coefficient chosen before the one product (clang would
    // form both products and negate the rising one; GCC would branch). The
    // same bits: while a > envelope, envelope - a is -(a - envelope) exactly
    // (signed zeros only where both flush, and a >= 0 takes either zero the
    // same), a rounded product only changes sign with its factor, and
    // a - p is a + (-p).
    return a + (envelope - a) * (a > envelope ? attack : release);
#else
    const float rising = a - (a - envelope) * attack;
    const float falling = a + (envelope - a) * release;
    return a > envelope ? rising : falling;
#endif
}

// The harmonic of sample x under the envelope that sample left, on any lane
// type (scalars, or several samples' envelopes at once in vector lanes).
template <typename T>
SUR_LANE_INLINE T harmonic_of(const T& envelope, const T& x, const T& offset,
                              const T& inverse_full_scale) {
    return lane_mul(lane_sub(lane_mul(envelope, inverse_full_scale), offset), x);
}
inline float harmonic_of(float envelope, float x, float offset) {
    return harmonic_of<float>(envelope, x, offset, kHarmonicInverseFullScale);
}

}  // namespace sur

#endif
